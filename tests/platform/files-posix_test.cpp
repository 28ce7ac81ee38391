#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/allocationlimit.h"
#include "support/descriptors.h"
#include "support/tempfolder.h"

namespace platform {
namespace {

using FilesPosix = testsupport::TempFolderTest;

// Runs write with a file size limit (RLIMIT_FSIZE) of limit bytes, which
// makes a write stop part-way, as a full disk would.
template <typename Write>
Failure withFileSizeLimit(rlim_t limit, Write write) {
  struct rlimit saved;
  if (getrlimit(RLIMIT_FSIZE, &saved) != 0) {
    return {"getrlimit failed"};
  }
  // By default SIGXFSZ ends the process; ignored, it lets the write past the limit fail with EFBIG
  // instead.
  auto savedHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Only the soft limit drops, since an unprivileged process could not raise a lowered hard limit
  // again.
  limited.rlim_cur = limit;
  Failure failure = setrlimit(RLIMIT_FSIZE, &limited) == 0
                        ? write()
                        : Failure{"setrlimit failed"};
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedHandler);
  return failure;
}

TEST_F(FilesPosix, MissingMeansNoFileOrNoFolderOnThePath) {
  put("file", "x");
  EXPECT_FALSE(isMissingFile(path("file")));
  EXPECT_FALSE(isMissingFile(folder));
  EXPECT_TRUE(isMissingFile(path("nothing")));
  EXPECT_TRUE(isMissingFile(path("nothing/below")));
  EXPECT_TRUE(isMissingFile(path("file/below")));  // ENOTDIR
  ASSERT_EQ(symlink("nothing", path("dangling").c_str()), 0);
  EXPECT_TRUE(isMissingFile(path("dangling")));  // links are followed
}

TEST_F(FilesPosix, ReadsWholeFilesAndFramesFailures) {
  std::string big(300000, 'a');
  big[123456] = '\0';
  put("big", big);
  Result<std::string> read = readWholeFile(path("big"));
  EXPECT_FALSE(read.failure);
  EXPECT_EQ(read.value, big);
  {
    // The size that the status query gives makes the content one block of
    // that size, not one grown in steps with a copy at each step.
    const std::string bigPath = path("big");
    testsupport::AllocationLimit limit(1);
    read = readWholeFile(bigPath);
  }
  EXPECT_FALSE(read.failure) << read.failure.text;
  EXPECT_EQ(read.value, big);

  EXPECT_EQ(readWholeFile(path("nothing")).failure.text,
            "open " + path("nothing") + ": No such file or directory");
  EXPECT_EQ(readWholeFile(folder).failure.text,
            "read " + folder + ": Is a directory");
}

TEST_F(FilesPosix, WriteReplacesOrCreatesWithMode0644) {
  put("old", "a much longer old content\n");
  // The new text is shorter than the old, so a tail left uncut would show.
  EXPECT_FALSE(writeWholeFile(path("old"), "new\n", "unused"));
  EXPECT_EQ(get("old"), "new\n");

  // With a mask of 022, a file created with 0666 would also end up as 0644; a mask of 0 shows the
  // mode really asked for.
  mode_t saved = umask(0);
  Failure created = writeWholeFile(path("created"), "x", "");
  umask(saved);
  EXPECT_FALSE(created);
  struct stat info;
  ASSERT_EQ(stat(path("created").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  EXPECT_EQ(writeWholeFile(folder, "x", "").text,
            "open " + folder + ": Is a directory");
}

// Started without standard input, the tool's first open() gets descriptor
// 0, which is then an ordinary one: taken, and given back.
TEST_F(FilesPosix, DescriptorZeroIsLikeAnyOther) {
  put("settings", "old\n");
  Result<std::string> read;
  Failure write;
  int freeAfterRead = -1;
  int freeAfterWrite = -1;
  {
    testsupport::ClosedStandardInput closed;
    ASSERT_EQ(testsupport::lowestFreeDescriptor(), 0);
    read = readWholeFile(path("settings"));
    freeAfterRead = testsupport::lowestFreeDescriptor();
    write = writeWholeFile(path("settings"), "new\n", "old\n");
    freeAfterWrite = testsupport::lowestFreeDescriptor();
  }
  EXPECT_FALSE(read.failure) << read.failure.text;
  EXPECT_EQ(read.value, "old\n");
  EXPECT_EQ(freeAfterRead, 0);
  EXPECT_FALSE(write) << write.text;
  EXPECT_EQ(get("settings"), "new\n");
  EXPECT_EQ(freeAfterWrite, 0);
}

TEST_F(FilesPosix, AFailedWritePutsTheOldContentBack) {
  // The old content has 12 bytes and fits under the limit of 16, while the new one has 36 and
  // stops part-way.
  put("settings", "old content\n");
  Failure failure = withFileSizeLimit(16, [&] {
    return writeWholeFile(path("settings"),
                          "a new content longer than the limit\n",
                          "old content\n");
  });

  EXPECT_EQ(failure.text, "write " + path("settings") + ": File too large");
  EXPECT_EQ(get("settings"), "old content\n");
}

// Memory too short for the content, or for the text of another failure,
// is a failure of its own; a write makes its failure text only once the old
// content is back.
TEST_F(FilesPosix, MemoryRunningShortIsTheReadsOrTheWritesFailure) {
  // Paths and contents are made up front, because building these strings may itself allocate.
  const std::string big = path("big");
  const std::string missing = path("nothing");
  const std::string settings = path("settings");
  put("big", std::string(2 << 20, 'a'));
  put("settings", "old content\n");
  Failure bigRead;
  Failure missingRead;
  {
    testsupport::AllocationLimit limit(SIZE_MAX, 1 << 20);
    bigRead = readWholeFile(big).failure;
  }
  {
    testsupport::AllocationLimit limit(0);
    missingRead = readWholeFile(missing).failure;
  }
  // No byte past the fourth can be written under this limit, so the 12-byte old content survives
  // only if its tail was never lost.
  Failure write = withFileSizeLimit(4, [&] {
    testsupport::AllocationLimit limit(0);
    return writeWholeFile(settings, "a new content\n", "old content\n");
  });

  EXPECT_EQ(bigRead.text, "read " + big + ": Cannot allocate memory");
  EXPECT_EQ(missingRead.text, "read " + missing + ": Cannot allocate memory");
  EXPECT_EQ(write.text, "write " + settings + ": Cannot allocate memory");
  EXPECT_EQ(get("settings"), "old content\n");
  EXPECT_EQ(outOfMemoryText(), "Cannot allocate memory");
}

}  // namespace
}  // namespace platform
