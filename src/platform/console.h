#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace platform {

// Writes UTF-8 text to standard output at once, unbuffered. A console gets
// the characters, a file or pipe the bytes unchanged. Failures are ignored.
void writeStdout(std::string_view text);

// Reads at most buffer.size() bytes of standard input and returns how many
// arrived. 0 means the input has ended or can no longer be read.
std::size_t readStdin(std::span<char> buffer);

}  // namespace platform
