// The conversions between UTF-8 and the UTF-16 of the Windows API, for the
// console and for paths, by the system's own converters; an invalid UTF-8
// byte or a lone surrogate becomes U+FFFD.

#include "platform/utf16-win32.h"

#include <algorithm>
#include <cstddef>

#include <windows.h>

namespace platform {

std::wstring toUtf16(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      wide.data(), size);
  return wide;
}

std::string toUtf8(std::wstring_view units) {
  if (units.empty()) {
    return {};
  }
  int size = WideCharToMultiByte(CP_UTF8, 0, units.data(),
                                 static_cast<int>(units.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, units.data(), static_cast<int>(units.size()),
                      text.data(), size, nullptr, nullptr);
  return text;
}

}  // namespace platform
