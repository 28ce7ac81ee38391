#pragma once

#include <string>

#include "result.h"
#include "settingsdoc/docvalue.h"

namespace settingsdoc {

// The complete text of a settings file holding root: UTF-8, block style,
// every mapping sorted, every scalar in its normal form. Fails with one text
// that begins with "yaml: " ("yaml: out of memory" when memory runs short),
// and then yields no text at all. Throws std::bad_alloc only when memory is
// too short even for that text.
Result<std::string> writeSettingsDocument(const RootMapping& root);

}  // namespace settingsdoc
