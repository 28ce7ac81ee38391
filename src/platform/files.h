#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace platform {

// True when the status query of path fails because the file, a folder on its
// path, or a network path does not exist. Any other failure counts as
// present, so that reading the file reports it.
bool isMissingFile(const std::string& path);

// The whole content of the file at path. Fails with "open <path>: <reason>"
// or "read <path>: <reason>".
Result<std::string> readWholeFile(const std::string& path);

// Replaces the content of the file at path with content (created when
// missing). Fails with "open", "write" or "close", the path and the reason.
// A file that cannot be opened is left as it was. When writing or closing
// fails part-way, previous (the file's content before) is put back first, so
// the file never holds a truncated mix of the two. A target that is no
// regular file (a named pipe, a device) is only written to.
Failure writeWholeFile(const std::string& path, std::string_view content,
                       std::string_view previous);

}  // namespace platform
