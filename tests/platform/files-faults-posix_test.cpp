// The whole-file write failing at every point it can fail: each open(),
// each write() (also part-way, as a disk that fills up), each ftruncate(),
// each close(). The
// file must then hold its old bytes, or the complete new text when the write
// reports success, and the failure must name the call that failed.

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files-faults.h"
#include "platform/files.h"
#include "support/faultplan.h"
#include "support/rewritecases.h"
#include "support/tempfolder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using testsupport::callWord;
using testsupport::faultHook;
using testsupport::plan;

class FileFaults : public testsupport::TempFolderTest {
 protected:
  void TearDown() override {
    fileFaultHook = nullptr;
    TempFolderTest::TearDown();
  }
};

TEST_F(FileFaults, EveryFailingCallLeavesTheOldBytesOrTheNewText) {
  for (const testsupport::RewriteCase& pair : testsupport::rewriteCases()) {
    for (int error : {ENOSPC, EIO, EDQUOT}) {
      for (int failingCall = 1; failingCall <= 12; ++failingCall) {
        for (std::size_t bytesFirst :
             {std::size_t{0}, std::size_t{1}, pair.replacement.size() / 2,
              pair.replacement.size() - 1}) {
          std::string row = std::string(pair.name) + ", call " +
                            std::to_string(failingCall) + ", " +
                            std::to_string(bytesFirst) + " bytes first, " +
                            strerror(error);
          put("settings", pair.old);
          plan = {.failingCalls = {failingCall},
                  .bytesFirst = bytesFirst,
                  .code = error};
          fileFaultHook = faultHook;
          Failure failure =
              writeWholeFile(path("settings"), pair.replacement, pair.old);
          fileFaultHook = nullptr;

          if (!plan.hit) {
            EXPECT_FALSE(failure) << row << ": " << failure.text;
            EXPECT_EQ(get("settings"), pair.replacement) << row;
            continue;
          }
          EXPECT_EQ(failure.text, std::string(callWord(plan.firstFailed)) +
                                      " " + path("settings") + ": " +
                                      strerror(error))
              << row;
          EXPECT_EQ(get("settings"), pair.old) << row;
        }
      }
    }
  }
}

TEST_F(FileFaults, AFailedOpenCreatesNothing) {
  plan = {.failingCalls = {1}, .code = EACCES};
  fileFaultHook = faultHook;
  Failure failure = writeWholeFile(path("missing"), "new\n", "");
  fileFaultHook = nullptr;
  EXPECT_EQ(failure.text, "open " + path("missing") + ": " + strerror(EACCES));
  EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(FileFaults, TheFileChangesBetweenTheStatusQueryAndTheRead) {
  // Removed: the read fails with the open, and nothing is created.
  put("settings", "old\n");
  ASSERT_FALSE(isMissingFile(path("settings")));
  fs::remove(path("settings"));
  EXPECT_EQ(readWholeFile(path("settings")).failure.text,
            "open " + path("settings") + ": No such file or directory");
  EXPECT_FALSE(fs::exists(path("settings")));

  // Replaced by another file: the read takes the new one whole.
  put("settings", "old\n");
  ASSERT_FALSE(isMissingFile(path("settings")));
  put("other", "replacement\n");
  fs::rename(path("other"), path("settings"));
  Result<std::string> replaced = readWholeFile(path("settings"));
  EXPECT_FALSE(replaced.failure);
  EXPECT_EQ(replaced.value, "replacement\n");

  // Replaced by a folder, or by a link that leads nowhere.
  ASSERT_FALSE(isMissingFile(path("settings")));
  fs::remove(path("settings"));
  fs::create_directory(path("settings"));
  EXPECT_EQ(readWholeFile(path("settings")).failure.text,
            "read " + path("settings") + ": Is a directory");
  fs::remove(path("settings"));
  fs::create_symlink(path("nowhere"), path("settings"));
  EXPECT_EQ(readWholeFile(path("settings")).failure.text,
            "open " + path("settings") + ": No such file or directory");
  EXPECT_FALSE(fs::exists(path("nowhere")));
}

}  // namespace
}  // namespace platform
