#pragma once

#include <string>

#include "result.h"
#include "settingsdoc/docvalue.h"

namespace settingsdoc {

// The complete text of a settings file holding root: UTF-8, block style,
// every mapping sorted, every scalar in its normal form. Fails with one text
// that begins with "yaml: ", and then yields no text at all.
Result<std::string> writeSettingsDocument(const RootMapping& root);

}  // namespace settingsdoc
