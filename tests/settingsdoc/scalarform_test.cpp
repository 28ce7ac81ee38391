#include "settingsdoc/scalarform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "settingsdoc/reading.h"
#include "support/written.h"

namespace settingsdoc {
namespace {

using testsupport::written;
using testsupport::writtenUnderK;

DocValue integer(std::int64_t i) { return DocValue(i); }

TEST(ScalarForm, NumbersBooleansAndNull) {
  const std::pair<DocValue, std::string_view> cases[] = {
      {DocValue(), "null"},
      {DocValue(true), "true"},
      {DocValue(false), "false"},
      {integer(0), "0"},
      {integer(-42), "-42"},
      {integer(std::numeric_limits<std::int64_t>::min()),
       "-9223372036854775808"},
      {DocValue(std::numeric_limits<std::uint64_t>::max()),
       "18446744073709551615"},
  };
  for (const auto& [value, form] : cases) {
    EXPECT_EQ(writtenUnderK(value), "k: " + std::string(form) + "\n")
        << "form: " << form;
  }
}

TEST(ScalarForm, FloatTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1"},
      {123456.0, "123456"},
      {100000.0, "100000"},
      {999999.5, "999999.5"},
      {1e6, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {1e-5, "1e-05"},
      {1.2e-5, "1.2e-05"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1.5e300, "1.5e+300"},
      {1e100, "1e+100"},
      {-1e-7, "-1e-07"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.75, "0.75"},
      {-0.00012, "-0.00012"},
      {-123456.0, "-123456"},
      {0.000123456789, "0.000123456789"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), ".nan"},
      {inf, ".inf"},
      {-inf, "-.inf"},
  };
  for (const auto& [value, form] : cases) {
    EXPECT_EQ(writtenUnderK(DocValue(value)), "k: " + std::string(form) + "\n")
        << "form: " << form;
  }
}

// Each text with the form it takes after "k: " on its line.
TEST(ScalarForm, QuotingOfTexts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // Plain would read back as another kind, or as a base-60 number.
      {"", R"("")"},
      {"~", R"("~")"},
      {"null", R"("null")"},
      {"true", R"("true")"},
      {"yes", R"("yes")"},
      {"123", R"("123")"},
      {"0.5", R"("0.5")"},
      {".inf", R"(".inf")"},
      {"2001-12-14", R"("2001-12-14")"},
      {"1:30", R"("1:30")"},
      // Plain is safe.
      {"zh_CN", "zh_CN"},
      {"a b", "a b"},
      {"a,b[c]{d}", "a,b[c]{d}"},
      {"a#b", "a#b"},
      {"a:b", "a:b"},
      {"-x", "-x"},
      {"?x", "?x"},
      {":x", ":x"},
      {"a'b", "a'b"},
      {"<<", "<<"},
      {"a\u00A0b", "a\u00A0b"},
      {"中文设置", "中文设置"},
      // Plain is barred, single quotes are not.
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"- c", "'- c'"},
      {"-", "'-'"},
      {"? x", "'? x'"},
      {"?", "'?'"},
      {": x", "': x'"},
      {":", "':'"},
      {"a: b", "'a: b'"},
      {"a:", "'a:'"},
      {"a #b", "'a #b'"},
      {"---x", "'---x'"},
      {"...", "'...'"},
      {"#x", "'#x'"},
      {",x", "',x'"},
      {"[x", "'[x'"},
      {"]x", "']x'"},
      {"{x", "'{x'"},
      {"}x", "'}x'"},
      {"&x", "'&x'"},
      {"*x", "'*x'"},
      {"!x", "'!x'"},
      {"|x", "'|x'"},
      {">x", "'>x'"},
      {"'x", "'''x'"},
      {"\"x", "'\"x'"},
      {"%x", "'%x'"},
      {"@x", "'@x'"},
      {"`x", "'`x'"},
      {"a\u2028b", "'a\u2028  b'"},
      // Outside the printable set, or a space next to a line break.
      {"a\tb", R"("a\tb")"},
      {"\U0001D11E", R"("\U0001D11E")"},
      {"note \U0001F600", R"("note \U0001F600")"},
      {"a\rb", R"("a\rb")"},
      {std::string_view("a\0b", 3), R"("a\0b")"},
      {"\x01", R"("\x01")"},
      {"\x7F", R"("\x7F")"},
      {"\u0080", R"("\x80")"},
      {"a\u0085b", R"("a\Nb")"},
      {"\uFEFFa", R"("\uFEFFa")"},
      {"a \u2028b", R"("a \Lb")"},
      {"a\u2028 b", R"("a\L b")"},
      {"\t", R"("\t")"},
  };
  for (auto [value, form] : cases) {
    EXPECT_EQ(writtenUnderK(value), "k: " + std::string(form) + "\n")
        << "text: " << value;
  }
}

TEST(ScalarForm, TextsReadFromPlainScalarsKeepTheirForm) {
  // Reading marks the texts of plain scalars as safe to write plain; the
  // ones that read as text but must be quoted (timestamps, base-60 floats)
  // and those that gained a line break must not be marked.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"zh_CN", "k: zh_CN\n"},
      {"a b", "k: a b\n"},
      {"a very long plain text well beyond fourteen bytes",
       "k: a very long plain text well beyond fourteen bytes\n"},
      {"2001-12-14", "k: \"2001-12-14\"\n"},
      {"2001-12-14 21:59:43", "k: \"2001-12-14 21:59:43\"\n"},
      {"190:20:30.15", "k: \"190:20:30.15\"\n"},
      {"first\n\n  second", "k: |-\n  first\n  second\n"},
      {"'quoted'", "k: quoted\n"},
      {"!!str 123", "k: \"123\"\n"},
  };
  for (auto [scalar, form] : cases) {
    RootMapping root;
    std::string document = "k: " + std::string(scalar) + "\n";
    ASSERT_FALSE(readSettingsDocument(document, root)) << document;
    EXPECT_EQ(written(root), form) << document;
  }
  RootMapping root;
  ASSERT_FALSE(readSettingsDocument("zh_CN: 1\n", root));
  EXPECT_EQ(written(root), "zh_CN: 1\n");
}

TEST(ScalarForm, TextsWithLineFeeds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"one\ntwo", "|-\n  one\n  two"},
      {"one\n", "|\n  one"},
      {"one\n\n", "|+\n  one\n"},
      {"one\n two", "|-\n  one\n   two"},
      {" one\ntwo", "|2-\n   one\n  two"},
      {"\none", "|2-\n\n  one"},
      {" one\n", "|2\n   one"},
      // An LF alone is kept with "+": clipped, an empty block reads back
      // as the empty text.
      {"\n", "|2+\n"},
      {"a\n\u4E2D\n", "|\n  a\n  \u4E2D"},
      // A space at the end or before a line break, or a character outside
      // the printable set, rules out the literal block.
      {"one\ntwo ", R"("one\ntwo ")"},
      {"one \ntwo", R"("one \ntwo")"},
      {"one\n\ttwo", R"("one\n\ttwo")"},
      {"one\n\U0001D11E", R"("one\n\U0001D11E")"},
  };
  for (auto [value, form] : cases) {
    EXPECT_EQ(writtenUnderK(value), "k: " + std::string(form) + "\n")
        << "text: " << testing::PrintToString(std::string(value));
  }
}

TEST(ScalarForm, InvalidUtf8IsWrittenAsBinary) {
  const std::string block70(68, '/');
  const std::pair<std::string, std::string> cases[] = {
      {"\xFF\xFE\xFD", "!!binary //79"},
      {"ab\xC3", "!!binary YWLD"},
      {"\xC0\x80", "!!binary wIA="},              // overlong
      {"\xED\xA0\x80", "!!binary 7aCA"},          // a surrogate
      {"\xF4\x90\x80\x80", "!!binary 9JCAgA=="},  // above U+10FFFF
      {"\x80", "!!binary gA=="},
      {"\xE0\x9F\xBF", "!!binary 4J+/"},          // overlong, three bytes
      {"\xF0\x8F\xBF\xBF", "!!binary 8I+/vw=="},  // overlong, four bytes
      {"\xF5\x80\x80\x80", "!!binary 9YCAgA=="},  // no lead byte
      {"\xEF\xBF", "!!binary 778="},              // cut short
      {"abcdefgh\xFF", "!!binary YWJjZGVmZ2j/"},  // after eight ASCII bytes
      {std::string(51, '\xFF'), "!!binary " + std::string(68, '/')},
      {std::string(52, '\xFF'),
       "!!binary |\n  " + std::string(69, '/') + "w\n  =="},
  };
  for (const auto& [value, form] : cases) {
    EXPECT_EQ(writtenUnderK(value), "k: " + form + "\n")
        << "text: " << testing::PrintToString(value);
  }
}

TEST(ScalarForm, Utf8Validity) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"plain ASCII text", true},
      {"\x7F", true},
      {"\xC2\x80", true},          // U+0080, the first of two bytes
      {"\xDF\xBF", true},          // U+07FF
      {"\xE0\xA0\x80", true},      // U+0800, the first of three
      {"\xED\x9F\xBF", true},      // U+D7FF, below the surrogates
      {"\xEE\x80\x80", true},      // U+E000, above them
      {"\xF0\x90\x80\x80", true},  // U+10000, the first of four
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF, the last
      {"12345678\xC2\x80", true},  // after the eight-byte steps
      {"1234567\xC2\x80"
       "abcdefgh",
       true},               // across one
      {"\xC0\x80", false},  // overlong
      {"\xC1\xBF", false},
      {"\xE0\x9F\xBF", false},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xED\xA0\x80", false},  // surrogates
      {"\xED\xBF\xBF", false},
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},  // a stray continuation byte
      {"12345678\x80", false},
      {"\x80"
       "1234567",
       false},          // leading eight bytes otherwise ASCII
      {"\xC2", false},  // cut short
      {"\xE0\xA0", false},
      {"\xF0\x90\x80", false},
      {"\xC2\x41", false},  // a continuation byte missing
      {"\xE0\xA0\xC0", false},
      {"\xF0\x90\x80\x7F", false},
  };
  for (auto [bytes, valid] : cases) {
    EXPECT_EQ(isValidUtf8(bytes), valid)
        << "bytes: " << testing::PrintToString(std::string(bytes));
  }
}

}  // namespace
}  // namespace settingsdoc
