// The values of !!binary scalars: Base64 decoded into the bytes they stand
// for, for conversion to keep as text.

#include "settingsdoc/base64.h"

#include <cstddef>
#include <cstdint>

#include "settingsdoc/fatal.h"

namespace settingsdoc {
namespace {

int base64Digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return -1;
}

[[noreturn]] void failBinary() {
  fail("yaml: !!binary value contains invalid base64 data");
}

}  // namespace

std::string decodeBinary(std::string_view encoded) {
  std::string digits;
  digits.reserve(encoded.size());
  for (char c : encoded) {
    if (c != '\r' && c != '\n') {
      digits += c;
    }
  }
  if (digits.size() % 4 != 0) {
    failBinary();
  }
  std::string out;
  out.reserve(digits.size() / 4 * 3);
  for (std::size_t i = 0; i < digits.size(); i += 4) {
    bool last = i + 4 == digits.size();
    int padding = 0;
    if (last && digits[i + 3] == '=') {
      padding = digits[i + 2] == '=' ? 2 : 1;
    }
    std::uint32_t bits = 0;
    for (int j = 0; j < 4 - padding; ++j) {
      int d = base64Digit(static_cast<unsigned char>(digits[i + j]));
      if (d < 0) {
        failBinary();
      }
      bits |= static_cast<std::uint32_t>(d) << (18 - 6 * j);
    }
    out += static_cast<char>(bits >> 16);
    if (padding < 2) {
      out += static_cast<char>((bits >> 8) & 0xFF);
    }
    if (padding < 1) {
      out += static_cast<char>(bits & 0xFF);
    }
  }
  return out;
}

}  // namespace settingsdoc
