#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// "open <path>: No such file or directory" and the like.
Failure systemFailure(std::string_view operation, const std::string& path,
                      int error) {
  return {std::string(operation) + " " + path + ": " + strerror(error)};
}

// Writes all of text at the file's current position; false with errno set
// when a write fails (a partial write goes on with the rest).
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Puts the file's old content back after a failed replacement. Best effort:
// the failure that led here is what gets reported.
void restore(const std::string& path, std::string_view previous) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  writeAll(fd, previous);
  close(fd);
}

}  // namespace

bool isMissingFile(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    return false;
  }
  return errno == ENOENT || errno == ENOTDIR;
}

Result<std::string> readWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return {.failure = systemFailure("open", path, errno)};
  }
  std::string content;
  struct stat info;
  if (fstat(fd, &info) == 0 && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      Failure failure = systemFailure("read", path, errno);
      close(fd);
      return {.failure = failure};
    }
    if (n == 0) {
      break;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);  // a failure to close after reading changes nothing
  return {.value = std::move(content)};
}

Failure writeWholeFile(const std::string& path, std::string_view content,
                       std::string_view previous) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return systemFailure("open", path, errno);
  }
  if (!writeAll(fd, content)) {
    Failure failure = systemFailure("write", path, errno);
    // The file was truncated and holds part of the new text: the old
    // content goes back in place before the failure is reported.
    if (ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0) {
      writeAll(fd, previous);
    }
    close(fd);
    return failure;
  }
  if (close(fd) != 0) {
    Failure failure = systemFailure("close", path, errno);
    restore(path, previous);
    return failure;
  }
  return {};
}

}  // namespace platform
