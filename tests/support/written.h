#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "settingsdoc/docvalue.h"
#include "settingsdoc/writing.h"
#include "support/treemaker.h"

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

// The document {k: scalar} as written, for a number, a boolean or null.
inline std::string writtenUnderK(settingsdoc::DocValue scalar) {
  TreeMaker make;
  make.set("k", scalar);
  return written(make.root);
}

// The document {k: text} as written, text unmarked.
inline std::string writtenUnderK(std::string_view text) {
  TreeMaker make;
  make.set("k", make.text(text));
  return written(make.root);
}

}  // namespace testsupport
