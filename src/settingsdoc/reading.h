#pragma once

#include <string_view>

#include "result.h"
#include "settingsdoc/docvalue.h"

namespace settingsdoc {

// Reads the first document of a settings file's complete content (UTF-8, or
// UTF-8/UTF-16 with a byte order mark) into root, which must be empty. Every
// value read lies in root's memory and lives exactly as long as root. Fails
// with one text that begins with "yaml: " ("yaml: out of memory" when memory
// runs short); root is then to be discarded. Throws std::bad_alloc only when
// memory is too short even for that text.
Failure readSettingsDocument(std::string_view content, RootMapping& root);

}  // namespace settingsdoc
