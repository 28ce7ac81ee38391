#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace platform {

// True when the status query of path fails because the file, a folder on its
// path, or a network path does not exist. Any other failure counts as
// present, so that reading the file reports it.
bool isMissingFile(const std::string& path);

// The system's text for a lack of memory: strerror(ENOMEM), on Windows the
// message of ERROR_NOT_ENOUGH_MEMORY. Giving it needs no memory, so that a
// caller can still say it when there is none.
std::string_view outOfMemoryText();

// The whole content of the file at path. Fails with "open <path>: <reason>"
// or "read <path>: <reason>"; with "read <path>: " and outOfMemoryText()
// when memory is too short for the content or for the text of another
// failure. Throws std::bad_alloc only when it is too short even for that.
Result<std::string> readWholeFile(const std::string& path);

// Replaces the content of the file at path with content (created when
// missing). Fails with "open", "write" or "close", the path and the reason.
// A file that cannot be opened is left as it was. When writing or closing
// fails part-way, previous (the file's content before) is put back first, so
// the file never holds a truncated mix of the two. A target that is no
// regular file (a named pipe, a device) is only written to. Memory too short
// (for a failure text; on Windows also for the path) fails with
// "write <path>: " and outOfMemoryText(), the file whole; std::bad_alloc is
// thrown only when it is too short even for that.
Failure writeWholeFile(const std::string& path, std::string_view content,
                       std::string_view previous);

}  // namespace platform
