#pragma once

#include <string>
#include <string_view>

namespace platform {

inline bool isHighSurrogate(wchar_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

// UTF-8 to UTF-16 for the W functions; an invalid byte becomes U+FFFD.
std::wstring toUtf16(std::string_view text);

// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::wstring_view units);

}  // namespace platform
