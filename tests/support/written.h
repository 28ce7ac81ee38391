#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "settingsdoc/docvalue.h"
#include "settingsdoc/writing.h"

namespace testsupport {

// The written text, or the failure text marked as such.
inline std::string written(const settingsdoc::RootMapping& root) {
  Result<std::string> result = settingsdoc::writeSettingsDocument(root);
  if (result.failure) {
    EXPECT_TRUE(result.value.empty()) << "a failure came with text";
    return "failure: " + result.failure.text;
  }
  return result.value;
}

// The document {k: value} as written.
inline std::string writtenUnderK(settingsdoc::DocValue value) {
  settingsdoc::RootMapping root;
  root.set(settingsdoc::DocValue("k"), std::move(value));
  return written(root);
}

}  // namespace testsupport
