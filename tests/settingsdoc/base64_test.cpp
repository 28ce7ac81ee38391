#include "settingsdoc/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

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

}  // namespace
}  // namespace settingsdoc
