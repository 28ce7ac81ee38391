// The form in which the writer puts each scalar: the text of numbers, the
// choice of plain, quoted or literal style for texts, and binary values for
// texts that are not UTF-8.

#include "settingsdoc/scalarform.h"

#include <utf8proc.h>

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "settingsdoc/base64.h"
#include "settingsdoc/resolve.h"

namespace settingsdoc {
namespace {

// The longest float text: a sign, 17 digits, a point, "e-308"; or a sign,
// "0.000" and 17 digits.
constexpr std::size_t kFloatTextSize = 32;

ScalarForm textForm(const DocValue& value, bool isKey,
                    ScalarFormBuffer& buffer) {
  std::string_view text = value.text();
  bool knownPlainSafe = value.isKnownPlainSafe();
  // The marks spare the checks below; Debug builds make them all the same,
  // so that a text marked where it should not be is stopped here.
  assert((!value.isKnownUtf8() || isValidUtf8(text)) &&
         "a text marked as known UTF-8 is not UTF-8");
  assert((!knownPlainSafe || (value.isKnownUtf8() && isPlainSafeText(text))) &&
         "a text marked as known plain-safe does not read back as itself");
  if (!value.isKnownUtf8() && !isValidUtf8(text)) {
    buffer.base64 = base64Form(text);
    bool multiline = buffer.base64.back() == '\n';
    return {.text = buffer.base64,
            .style =
                multiline ? YAML_LITERAL_SCALAR_STYLE : YAML_PLAIN_SCALAR_STYLE,
            .tag = "tag:yaml.org,2002:binary"};
  }
  yaml_scalar_style_t style;
  if (text.find('\n') != std::string_view::npos) {
    style = YAML_LITERAL_SCALAR_STYLE;
  } else if (isKey && text == "<<") {
    // Written plain, this key would read back as a merge key.
    style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
  } else if (knownPlainSafe || isPlainSafeText(text)) {
    style = YAML_PLAIN_SCALAR_STYLE;
  } else {
    style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
  }
  return {.text = text, .style = style};
}

template <typename Number>
ScalarForm wholeNumberForm(Number number, ScalarFormBuffer& buffer) {
  char* end =
      std::to_chars(buffer.digits, buffer.digits + sizeof buffer.digits, number)
          .ptr;
  return {
      .text = {buffer.digits, static_cast<std::size_t>(end - buffer.digits)},
      .style = YAML_PLAIN_SCALAR_STYLE};
}

}  // namespace

ScalarForm scalarFormOf(const DocValue& value, bool isKey,
                        ScalarFormBuffer& buffer) {
  switch (value.kind()) {
    case Kind::null:
      return {.text = "null", .style = YAML_PLAIN_SCALAR_STYLE};
    case Kind::boolean:
      return {.text = value.boolean() ? "true" : "false",
              .style = YAML_PLAIN_SCALAR_STYLE};
    case Kind::integer:
      return wholeNumberForm(value.integer(), buffer);
    case Kind::unsignedInteger:
      return wholeNumberForm(value.unsignedInteger(), buffer);
    case Kind::floating:
      return {
          .text = {buffer.digits, formatFloat(value.floating(), buffer.digits)},
          .style = YAML_PLAIN_SCALAR_STYLE};
    case Kind::text:
      return textForm(value, isKey, buffer);
    case Kind::sequence:
    case Kind::mapping:
      break;
  }
  return {.text = {}, .style = YAML_ANY_SCALAR_STYLE};
}

std::size_t formatFloat(double value, char* buffer) {
  if (std::isnan(value)) {
    std::memcpy(buffer, ".nan", 4);
    return 4;
  }
  if (std::isinf(value)) {
    if (value > 0) {
      std::memcpy(buffer, ".inf", 4);
      return 4;
    }
    std::memcpy(buffer, "-.inf", 5);
    return 5;
  }
  if (value == 0) {
    if (std::signbit(value)) {
      std::memcpy(buffer, "-0", 2);
      return 2;
    }
    buffer[0] = '0';
    return 1;
  }
  // The exponent of the shortest digits decides the form. It is below -4
  // exactly for the doubles below the one nearest 1e-4, and 6 or more
  // exactly from 1e6 on: neither 1e-4 nor 1e6 reads back as any other double.
  double magnitude = std::fabs(value);
  std::chars_format format = magnitude < 1e-4 || magnitude >= 1e6
                                 ? std::chars_format::scientific
                                 : std::chars_format::fixed;
  // The shortest scientific form is d1[.d2...dn]e±XX with at least two
  // exponent digits: exactly the scientific form wanted here.
  return static_cast<std::size_t>(
      std::to_chars(buffer, buffer + kFloatTextSize, value, format).ptr -
      buffer);
}

bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto* end = p + text.size();
  while (p != end) {
    // ASCII runs are the rule; take them eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, p, 8);
      if ((chunk & 0x8080808080808080ull) != 0) {
        break;
      }
      p += 8;
    }
    if (p == end) {
      break;
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    utf8proc_int32_t c;
    utf8proc_ssize_t length = utf8proc_iterate(p, end - p, &c);
    if (length < 1) {
      return false;
    }
    p += length;
  }
  return true;
}

}  // namespace settingsdoc
