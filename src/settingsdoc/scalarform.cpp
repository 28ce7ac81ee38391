// The form in which the writer puts each scalar: the text of numbers, the
// choice of plain, quoted or literal style for texts, and binary values for
// texts that are not UTF-8.

#include "settingsdoc/scalarform.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "settingsdoc/base64.h"
#include "settingsdoc/resolve.h"

namespace settingsdoc {
namespace {

ScalarForm textForm(std::string_view text, bool isKey, bool knownPlainSafe,
                    ScalarFormBuffer& buffer) {
  if (!knownPlainSafe && !isValidUtf8(text)) {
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
      return textForm(value.text(), isKey, value.isKnownPlainSafe(), buffer);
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
  // The shortest scientific form is d1[.d2...dn]e±XX with at least two
  // exponent digits: exactly the scientific form wanted here.
  char scientific[32];
  char* sciEnd = std::to_chars(scientific, scientific + sizeof scientific,
                               value, std::chars_format::scientific)
                     .ptr;
  const char* expMark = static_cast<const char*>(
      std::memchr(scientific, 'e', sciEnd - scientific));
  int exponent = 0;
  std::from_chars(expMark + (expMark[1] == '+' ? 2 : 1), sciEnd, exponent);
  if (exponent < -4 || exponent >= 6) {
    std::size_t length = static_cast<std::size_t>(sciEnd - scientific);
    std::memcpy(buffer, scientific, length);
    return length;
  }
  char digits[24];
  int n = 0;
  const char* p = scientific;
  bool negative = *p == '-';
  if (negative) {
    ++p;
  }
  for (; p != expMark; ++p) {
    if (*p != '.') {
      digits[n++] = *p;
    }
  }
  int pointAt = exponent + 1;  // digits before the decimal point
  char* out = buffer;
  if (negative) {
    *out++ = '-';
  }
  if (pointAt <= 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = pointAt; i < 0; ++i) {
      *out++ = '0';
    }
    std::memcpy(out, digits, n);
    out += n;
  } else {
    for (int i = 0; i < pointAt; ++i) {
      *out++ = i < n ? digits[i] : '0';
    }
    if (n > pointAt) {
      *out++ = '.';
      std::memcpy(out, digits + pointAt, n - pointAt);
      out += n - pointAt;
    }
  }
  return static_cast<std::size_t>(out - buffer);
}

bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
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
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t width;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      width = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      width = 3;
      if (c == 0xE0) {
        low = 0xA0;  // below is overlong
      } else if (c == 0xED) {
        high = 0x9F;  // above are the surrogates
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      width = 4;
      if (c == 0xF0) {
        low = 0x90;  // below is overlong
      } else if (c == 0xF4) {
        high = 0x8F;  // above lies beyond U+10FFFF
      }
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < width || p[1] < low ||
        p[1] > high) {
      return false;
    }
    for (std::size_t i = 2; i < width; ++i) {
      if ((p[i] & 0xC0) != 0x80) {
        return false;
      }
    }
    p += width;
  }
  return true;
}

}  // namespace settingsdoc
