#pragma once

#include <yaml.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "settingsdoc/docvalue.h"

namespace settingsdoc {

// How one scalar is written: its text, the style LibYAML is asked for (it
// may still choose a quoted one where that style cannot hold the text), and
// the tag it carries, or nullptr for none.
struct ScalarForm {
  std::string_view text;
  yaml_scalar_style_t style;
  const char* tag = nullptr;
};

// Where a form's text lies when it is made for the occasion: the digits of
// a number, or the Base64 of a binary value.
struct ScalarFormBuffer {
  char digits[32];
  std::string base64;
};

// The form of scalar value, as a key when isKey: numbers in their shortest
// round-trip digits, texts plain where they read back as themselves and
// double-quoted elsewhere, in a literal block when they hold a line feed, and
// texts that are not UTF-8 as Base64 binary values. The form's text may lie
// in value or in buffer, and is valid as long as both are. value must not be
// a collection.
ScalarForm scalarFormOf(const DocValue& value, bool isKey,
                        ScalarFormBuffer& buffer);

// Writes the float text into buffer (at least 32 bytes) and returns its
// length: shortest round-trip digits, in scientific form for exponents below
// -4 or from 6 on, in fixed form otherwise, without a needless point.
std::size_t formatFloat(double value, char* buffer);

// True when text is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

}  // namespace settingsdoc
