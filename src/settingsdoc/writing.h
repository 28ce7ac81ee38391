#pragma once

#include <cstddef>
#include <string>

#include "result.h"
#include "settingsdoc/docvalue.h"

namespace settingsdoc {

// The complete text of a settings file holding root: UTF-8, block style,
// every mapping sorted, every scalar in its normal form. Fails with one text
// that begins with "yaml: " ("yaml: out of memory" when memory runs short),
// and then yields no text at all. Throws std::bad_alloc only when memory is
// too short even for that text. expectedSize, the size the text is likely to
// have (that of the file it was read from, say), lets the text be made in
// one buffer reserved once, with half as much again to spare; any value
// gives the same text. One too short costs only copies as the text outgrows
// it; one beyond what a string can hold is ignored; and a reserve that
// memory cannot give fails the writing like any other allocation.
Result<std::string> writeSettingsDocument(const RootMapping& root,
                                          std::size_t expectedSize = 0);

}  // namespace settingsdoc
