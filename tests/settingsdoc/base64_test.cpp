#include "settingsdoc/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "settingsdoc/fatal.h"
#include "support/allocationlimit.h"

namespace settingsdoc {
namespace {

// Bytes and the form they are written in, which reads back as the bytes.
TEST(Base64, FormsAndTheirBytes) {
  const std::string line69(69, '/');
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"\xFF\xFE\xFD", "//79"},
      {std::string("\0\x01", 2), "AAE="},
      // 68 characters stay on one line, 72 are cut after 70.
      {std::string(51, '\xFF'), std::string(68, '/')},
      {std::string(52, '\xFF'), line69 + "w\n==\n"},
      {std::string(105, '\xFF'),
       std::string(70, '/') + "\n" + std::string(70, '/') + "\n"},
  };
  for (const auto& [bytes, form] : cases) {
    EXPECT_EQ(base64Form(bytes), form)
        << "bytes: " << testing::PrintToString(bytes);
    EXPECT_EQ(decodeBinary(form), bytes) << "form: " << form;
  }
}

TEST(Base64, LineBreaksAnywhereAreSkipped) {
  const std::pair<std::string, std::string> cases[] = {
      {"aGVs\nbG8=", "hello"},
      {"aGVs\r\nbG8=\n", "hello"},
      {"\na\rG\nV\r\nsbG8=", "hello"},
  };
  for (const auto& [form, bytes] : cases) {
    EXPECT_EQ(decodeBinary(form), bytes)
        << "form: " << testing::PrintToString(form);
  }
}

// Each class of digits at its bounds: "AAA" and the digit decode to two zero
// bytes and the digit's value.
TEST(Base64, DigitsAtTheBoundsOfTheirClasses) {
  const std::pair<char, char> digits[] = {
      {'A', 0},  {'Z', 25}, {'a', 26}, {'z', 51},
      {'0', 52}, {'9', 61}, {'+', 62}, {'/', 63},
  };
  for (auto [digit, value] : digits) {
    EXPECT_EQ(decodeBinary(std::string("AAA") + digit),
              std::string({'\0', '\0', value}))
        << "digit: " << digit;
  }
}

bool refused(std::string_view form) {
  try {
    decodeBinary(form);
  } catch (const Fatal& fatal) {
    EXPECT_EQ(fatal.text, "yaml: !!binary value contains invalid base64 data");
    return true;
  }
  return false;
}

// The characters next to each class of digits, and others that some
// alphabets take for digits, are refused wherever they stand in a group.
TEST(Base64, CharactersOutsideTheAlphabetAreRefused) {
  const std::string_view outside[] = {
      "@", "[", "`", "{",  ".",    ":",    "*",    ",",
      "-", "_", " ", "\t", "\x7F", "\x80", "\xFF", std::string_view("\0", 1),
  };
  // Groups of digits, a last group with padding, and where in them the
  // character is put.
  const std::pair<std::string_view, std::size_t> places[] = {
      {"AAAA", 0}, {"AAAA", 1}, {"AAAA", 2},     {"AAAA", 3},     {"AA==", 0},
      {"AA==", 1}, {"AAA=", 2}, {"AAAAZm9v", 3}, {"Zm9vAAAA", 6},
  };
  for (std::string_view c : outside) {
    for (auto [group, at] : places) {
      std::string form(group);
      form.replace(at, 1, c);
      EXPECT_TRUE(refused(form)) << testing::PrintToString(form);
    }
  }
}

// "=" pads the last group only, in its last one or two places.
TEST(Base64, PaddingOnlyAtTheEnd) {
  const std::string_view forms[] = {
      "=AAA", "A=AA", "AA=A", "A===", "====", "Z=g=", "Zg==Zg==", "Zm8=Zm9v",
  };
  for (std::string_view form : forms) {
    EXPECT_TRUE(refused(form)) << form;
  }
}

// Each way makes its result in a block of about the result's size: none
// of its requests is for more than twice the larger of its input and its
// result, which a string that grows as it is filled keeps to as well.
TEST(Base64, NoBlockIsAskedForBeyondTwiceTheInputOrTheResult) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) {
    bytes += static_cast<char>(i * 7);
  }
  const std::string form = base64Form(bytes);
  ASSERT_GT(form.size(), bytes.size());
  // "or more" refused: room for a string's terminating NUL too.
  const std::size_t refusedFrom = 2 * form.size() + 2;
  std::string encoded;
  std::string decoded;
  {
    testsupport::AllocationLimit limit(SIZE_MAX, refusedFrom);
    EXPECT_NO_THROW(encoded = base64Form(bytes));
    EXPECT_NO_THROW(decoded = decodeBinary(form));
  }
  EXPECT_TRUE(encoded == form);
  EXPECT_TRUE(decoded == bytes);
}

}  // namespace
}  // namespace settingsdoc
