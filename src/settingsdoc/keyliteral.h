#pragma once

#include <string>

#include "settingsdoc/docvalue.h"

namespace settingsdoc {

// key as the literal of an "invalid map key" failure: the type's name and
// the content in braces, e.g. DocSequence{"a", 1} or
// DocMapping{"k": DocSequence{}}; scalars as 12, "text", true or null. Keys
// may be nested as deep as any value: the walk keeps its own stack.
std::string renderKey(const DocValue& key);

}  // namespace settingsdoc
