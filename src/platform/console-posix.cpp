// Standard input and output on POSIX systems: messages written unbuffered
// as their UTF-8 bytes, input read as bytes, and a closed pipe on output
// ignored instead of ending the process.

#include "platform/console.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

namespace platform {
namespace {

// A closed pipe on standard output must not end the process: the write
// fails with EPIPE instead, and the failure is ignored like any other.
const bool kIgnoresBrokenPipes = [] {
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace

void writeStdout(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::size_t readStdin(std::span<char> buffer) {
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return n < 0 ? 0 : static_cast<std::size_t>(n);
  }
}

}  // namespace platform
