#pragma once

#include <cstddef>

namespace platform {

// For tests only: the system calls of writeWholeFile that a test can make
// fail, to prove that a failure at any point leaves the file whole.
enum class FileCall { open, write, truncate, close };

// Asked before each open, write, truncation and close that writeWholeFile
// makes, its recovery included (open(), write(), ftruncate(), close(); on
// Windows CreateFileW, WriteFile, SetEndOfFile, CloseHandle). Returns 0 to
// let the call go ahead, or the system's code to fail it with (an errno
// value; on Windows a GetLastError() code). For a write, it may lower count
// to make the call write only that many bytes, as a disk that fills up does.
using FileFaultHook = int (*)(FileCall call, std::size_t& count);

// Null, and never set by the tool itself.
extern FileFaultHook fileFaultHook;

}  // namespace platform
