// The whole-file write failing at every point it can fail: each open(),
// each write() (also part-way, as a disk that fills up), each ftruncate(),
// each close(). The
// file must then hold its old bytes, or the complete new text when the write
// reports success, and the failure must name the call that failed; no
// descriptor is left open.

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/files-faults.h"
#include "platform/files.h"
#include "support/descriptors.h"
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

// Each row runs twice: the second time without standard input, so that the
// file's descriptors (the one that puts the old content back after a failed
// close too) are descriptor 0.
TEST_F(FileFaults, EveryFailingCallLeavesTheOldBytesOrTheNewText) {
  for (bool closedInput : {false, true}) {
    for (const testsupport::RewriteCase& pair : testsupport::rewriteCases()) {
      for (int error : {ENOSPC, EIO, EDQUOT}) {
        for (int failingCall = 1; failingCall <= 12; ++failingCall) {
          for (std::size_t bytesFirst :
               {std::size_t{0}, std::size_t{1}, pair.replacement.size() / 2,
                pair.replacement.size() - 1}) {
            std::string row = std::string(pair.name) + ", call " +
                              std::to_string(failingCall) + ", " +
                              std::to_string(bytesFirst) + " bytes first, " +
                              strerror(error) +
                              (closedInput ? ", no standard input" : "");
            put("settings", pair.old);
            plan = {.failingCalls = {failingCall},
                    .bytesFirst = bytesFirst,
                    .code = error};
            Failure failure;
            int freeBefore = -1;
            int freeAfter = -1;
            {
              std::optional<testsupport::ClosedStandardInput> closed;
              if (closedInput) {
                closed.emplace();
              }
              freeBefore = testsupport::lowestFreeDescriptor();
              fileFaultHook = faultHook;
              failure =
                  writeWholeFile(path("settings"), pair.replacement, pair.old);
              fileFaultHook = nullptr;
              freeAfter = testsupport::lowestFreeDescriptor();
            }
            EXPECT_EQ(freeAfter, freeBefore) << row;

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
}

// What the hook below does: another program changes the file at the moment
// the write fails, after the write got `reached` bytes through.
struct Intrusion {
  std::string path;
  std::size_t reached = 0;
  std::string change;  // written over the file from byte `reached` on
  int writes = 0;
};
Intrusion intrusion;

int intrudingHook(FileCall call, std::size_t& count) {
  if (call != FileCall::write || ++intrusion.writes > 2) {
    return 0;
  }
  if (intrusion.writes == 1 && intrusion.reached > 0) {
    count = std::min(count, intrusion.reached);
    return 0;
  }
  int fd = open(intrusion.path.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  if (fd >= 0) {
    EXPECT_EQ(pwrite(fd, intrusion.change.data(), intrusion.change.size(),
                     static_cast<off_t>(intrusion.reached)),
              static_cast<ssize_t>(intrusion.change.size()));
    close(fd);
  }
  return ENOSPC;
}

// The old content goes back over the bytes that the failed write replaced,
// and over no others: bytes that the write never reached are not the
// tool's to write, and another program's change to them stays.
TEST_F(FileFaults, ThePutBackWritesOnlyTheBytesTheWriteReplaced) {
  const std::string old = "settings:\n  locale: en_US\n  region: OC1\n";
  const std::string replacement =
      "settings:\n  locale: zh_TW\n  region: OC1\n  volume: 1\n";
  for (std::size_t reached : {0u, 1u, 20u}) {
    std::string row = std::to_string(reached) + " bytes reached";
    put("settings", old);
    intrusion = {.path = path("settings"),
                 .reached = reached,
                 .change = std::string(old.size() - reached, '#')};
    fileFaultHook = intrudingHook;
    Failure failure = writeWholeFile(path("settings"), replacement, old);
    fileFaultHook = nullptr;

    EXPECT_EQ(failure.text,
              "write " + path("settings") + ": " + strerror(ENOSPC))
        << row;
    EXPECT_EQ(get("settings"), old.substr(0, reached) + intrusion.change)
        << row;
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
