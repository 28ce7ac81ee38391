// Settings files on POSIX systems: the status query, the whole-file read,
// and the whole-file write that puts the old content back when it fails
// part-way; failures framed as "<operation> <path>: <strerror>".

#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "platform/files-faults.h"

namespace platform {

FileFaultHook fileFaultHook = nullptr;

namespace {

// A write past the file size limit (RLIMIT_FSIZE) must fail with EFBIG like
// any other failed write, so that the old bytes are put back: by default
// SIGXFSZ would end the process there, in the middle of the file.
const bool kIgnoresFileSizeSignal = [] {
  signal(SIGXFSZ, SIG_IGN);
  return true;
}();

// True, with errno set, when a test has the next call fail.
bool isFaulted(FileCall call, std::size_t& count) {
  if (fileFaultHook == nullptr) {
    return false;
  }
  int error = fileFaultHook(call, count);
  if (error == 0) {
    return false;
  }
  errno = error;
  return true;
}

// open() for writing, and close(), as writeWholeFile makes them.
int openForWriting(const std::string& path, int flags) {
  std::size_t unused = 0;
  if (isFaulted(FileCall::open, unused)) {
    return -1;
  }
  return open(path.c_str(), flags, 0644);
}

int closeWritten(int fd) {
  std::size_t unused = 0;
  if (isFaulted(FileCall::close, unused)) {
    int error = errno;
    close(fd);  // a failed close() still releases the descriptor
    errno = error;
    return -1;
  }
  return close(fd);
}

// The one owner of a file descriptor opened for reading.
struct ReadOnlyFile {
  int fd;

  explicit ReadOnlyFile(const std::string& path)
      : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadOnlyFile() {
    if (fd >= 0) {
      close(fd);  // a failure to close after reading changes nothing
    }
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
};

// "open <path>: No such file or directory" and the like.
Failure systemFailure(std::string_view operation, const std::string& path,
                      int error) {
  return {std::string(operation) + " " + path + ": " + strerror(error)};
}

// Writes all of text at the file's current position and counts the bytes
// written in `written`; false with errno set when a write fails (a partial
// write goes on with the rest).
bool writeAll(int fd, std::string_view text, std::size_t& written) {
  while (!text.empty()) {
    std::size_t count = text.size();
    if (isFaulted(FileCall::write, count)) {
      return false;
    }
    ssize_t n = write(fd, text.data(), count);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Cuts or extends the file to length; false with errno set on failure.
bool truncateTo(int fd, std::size_t length) {
  std::size_t unused = 0;
  if (isFaulted(FileCall::truncate, unused)) {
    return false;
  }
  return ftruncate(fd, static_cast<off_t>(length)) == 0;
}

// Puts the old content back over the first `overwritten` bytes of the file
// (the rest still holds it) and cuts the file to its old length. Neither
// step needs room that the old content did not have, so what stopped the
// new text does not stop them. Best effort: the failure that led here is
// what gets reported.
void putBack(int fd, std::string_view previous, std::size_t overwritten) {
  std::size_t unused = 0;
  if (lseek(fd, 0, SEEK_SET) == 0 &&
      writeAll(fd, previous.substr(0, overwritten), unused)) {
    truncateTo(fd, previous.size());
  }
}

// Puts the file's old content back after a failed close. Best effort, as
// putBack.
void restore(const std::string& path, std::string_view previous) {
  int fd = openForWriting(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  putBack(fd, previous, previous.size());
  closeWritten(fd);
}

// writeWholeFile but for a lack of memory. Every failure text is made once
// the file is whole again and its descriptor closed.
Failure writeOver(const std::string& path, std::string_view content,
                  std::string_view previous) {
  // A regular file is not truncated when it is opened: the new text is
  // written over the old bytes and the file is cut to its length afterwards.
  // A write that stops part-way (a full disk, a file size limit) has then
  // replaced only a first part of the old bytes, which putBack restores.
  // A named pipe or a device has no length to cut and no old bytes to put
  // back, so there the text is only written.
  int fd = openForWriting(path, O_WRONLY | O_CREAT | O_CLOEXEC);
  if (fd < 0) {
    return systemFailure("open", path, errno);
  }
  struct stat info;
  bool isRegular = fstat(fd, &info) != 0 || S_ISREG(info.st_mode);
  std::size_t written = 0;
  if (!writeAll(fd, content, written) ||
      (isRegular && !truncateTo(fd, content.size()))) {
    int error = errno;
    if (isRegular) {
      putBack(fd, previous, written);
    }
    closeWritten(fd);
    return systemFailure("write", path, error);
  }
  if (closeWritten(fd) != 0) {
    int error = errno;
    if (isRegular) {
      restore(path, previous);
    }
    return systemFailure("close", path, error);
  }
  return {};
}

}  // namespace

bool isMissingFile(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    return false;
  }
  return errno == ENOENT || errno == ENOTDIR;
}

std::string_view outOfMemoryText() { return strerror(ENOMEM); }

Result<std::string> readWholeFile(const std::string& path) {
  try {
    ReadOnlyFile file(path);
    if (file.fd < 0) {
      return {.failure = systemFailure("open", path, errno)};
    }
    std::string content;
    struct stat info;
    if (fstat(file.fd, &info) == 0 && info.st_size > 0) {
      content.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
      ssize_t n = read(file.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        return {.failure = systemFailure("read", path, errno)};
      }
      if (n == 0) {
        break;
      }
      content.append(buffer, static_cast<std::size_t>(n));
    }
    return {.value = std::move(content)};
  } catch (const std::bad_alloc&) {
    // No room for the content, or for the text of another failure.
    return {.failure = systemFailure("read", path, ENOMEM)};
  }
}

Failure writeWholeFile(const std::string& path, std::string_view content,
                       std::string_view previous) {
  try {
    return writeOver(path, content, previous);
  } catch (const std::bad_alloc&) {
    // Only a failure text can be short of memory, and it is made once the
    // file is whole again.
    return systemFailure("write", path, ENOMEM);
  }
}

}  // namespace platform
