// White space and UTF-8 characters in the text typed at the console: what is
// trimmed from the answer, and how far a character read byte by byte goes.

#include "consoletext.h"

#include <algorithm>
#include <span>

#include <utf8proc.h>

namespace {

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A character decoded from UTF-8, and the bytes it took; 0 bytes when the
// text does not begin with a valid, complete character.
struct Character {
  char32_t value;
  std::size_t length;
};

Character decodeFirst(std::span<const unsigned char> bytes) {
  utf8proc_int32_t c;
  utf8proc_ssize_t n = utf8proc_iterate(
      bytes.data(), static_cast<utf8proc_ssize_t>(bytes.size()), &c);
  if (n < 1) {
    return {0, 0};
  }
  return {static_cast<char32_t>(c), static_cast<std::size_t>(n)};
}

}  // namespace

std::size_t whiteSpaceLengthAt(std::string_view text) {
  Character c = decodeFirst(
      {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  return c.length != 0 && isWhiteSpace(c.value) ? c.length : 0;
}

std::string_view trimWhiteSpace(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = whiteSpaceLengthAt(text);
    if (n == 0) {
      break;
    }
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // The last character starts at the last byte that is no continuation
    // byte, at most four bytes back; it counts only if it ends the text.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::string_view last = text.substr(start);
    if (whiteSpaceLengthAt(last) != last.size()) {
      break;
    }
    text.remove_suffix(last.size());
  }
  return text;
}

// Of the bytes that follow a lead byte only the first has a range that
// depends on the lead (which rules out overlong forms, surrogates and values
// past U+10FFFF), and each such range holds 0x80 or 0xBF; any continuation
// byte may follow. So the prefix begins a character exactly when it makes
// one filled up with 0x80 or with 0xBF.
std::size_t characterLength(std::string_view prefix) {
  if (prefix.size() > 4) {
    return 0;  // no UTF-8 character is longer
  }
  for (unsigned char filler : {0x80, 0xBF}) {
    unsigned char bytes[4] = {filler, filler, filler, filler};
    std::copy(prefix.begin(), prefix.end(), bytes);
    std::size_t length = decodeFirst(bytes).length;
    if (length >= prefix.size()) {
      return length;
    }
  }
  return 0;
}
