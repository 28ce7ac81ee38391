#include "platform/utf16-win32.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace platform {
namespace {

// UTF-16 and the UTF-8 it becomes; lone surrogates become U+FFFD.
TEST(Utf16, ToUtf8) {
  const std::pair<std::wstring_view, std::string_view> cases[] = {
      {L"", ""},
      {L"zh_CN", "zh_CN"},
      {L"\u00E9\u4E2D\u6587", "\xC3\xA9\xE4\xB8\xAD\xE6\x96\x87"},
      {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},  // a pair
      {L"a\xD83D", "a\xEF\xBF\xBD"},          // a high surrogate at the end
      // clang-format off
      {L"\xD83D" L"b", "\xEF\xBF\xBD" "b"},  // one before another unit
      // clang-format on
      {L"\xDE00", "\xEF\xBF\xBD"},                    // a low surrogate alone
      {L"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a pair the wrong way
      {std::wstring_view(L"a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (auto [units, bytes] : cases) {
    EXPECT_EQ(toUtf8(units), bytes) << "units: " << units.size();
  }
}

TEST(Utf16, ToUtf16) {
  const std::pair<std::string_view, std::wstring_view> cases[] = {
      {"", L""},
      {"zh_CN", L"zh_CN"},
      {"\xC3\xA9\xE4\xB8\xAD\xE6\x96\x87", L"\u00E9\u4E2D\u6587"},
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
      // clang-format off
      {"a\xFF" "b", L"a\xFFFD" L"b"},
      // clang-format on
  };
  for (auto [bytes, units] : cases) {
    EXPECT_EQ(toUtf16(bytes), units)
        << "bytes: " << testing::PrintToString(std::string(bytes));
  }
}

}  // namespace
}  // namespace platform
