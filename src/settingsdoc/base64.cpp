// The values of !!binary scalars: Base64 decoded into the bytes they stand
// for, for conversion to keep as text, and texts that are not UTF-8 encoded
// into Base64, for writing as binary values.

#include "settingsdoc/base64.h"

#include <cstddef>
#include <cstdint>

#include "settingsdoc/fatal.h"

namespace settingsdoc {
namespace {

// A base64 form this long or longer goes into a literal block of lines of
// this length, so that no line of the file runs on without end.
constexpr std::size_t kBase64LineLength = 70;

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

std::string base64Form(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    encoded += kAlphabet[group >> 18];
    encoded += kAlphabet[(group >> 12) & 63];
    encoded += kAlphabet[(group >> 6) & 63];
    encoded += kAlphabet[group & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t group = p[i] << 16;
    bool two = i + 1 < bytes.size();
    if (two) {
      group |= p[i + 1] << 8;
    }
    encoded += kAlphabet[group >> 18];
    encoded += kAlphabet[(group >> 12) & 63];
    encoded += two ? kAlphabet[(group >> 6) & 63] : '=';
    encoded += '=';
  }
  if (encoded.size() < kBase64LineLength) {
    return encoded;
  }
  std::string lines;
  lines.reserve(encoded.size() + encoded.size() / kBase64LineLength + 1);
  for (std::size_t at = 0; at < encoded.size(); at += kBase64LineLength) {
    lines.append(encoded, at, kBase64LineLength);
    lines += '\n';
  }
  return lines;
}

}  // namespace settingsdoc
