#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

// The descriptor that the next open() gets: the lowest free one. It is the
// same before and after an operation that left no descriptor open.
inline int lowestFreeDescriptor() {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
  }
  return fd;
}

// While one lives, standard input is closed, as when a program is started
// without one: descriptor 0 is then the lowest free one, and the next
// open() gets it. Standard input is put back afterwards.
class ClosedStandardInput {
 public:
  ClosedStandardInput() : saved_(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)) {
    close(STDIN_FILENO);
  }
  ~ClosedStandardInput() {
    if (saved_ >= 0) {
      dup2(saved_, STDIN_FILENO);
      close(saved_);
    }
  }
  ClosedStandardInput(const ClosedStandardInput&) = delete;
  ClosedStandardInput& operator=(const ClosedStandardInput&) = delete;

 private:
  int saved_;
};

}  // namespace testsupport
