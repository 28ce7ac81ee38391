/*
 * Turns the outcome of reading a YAML text, success or failure, into one string, so that a single
 * table can hold both kinds of case, and a mismatch is reported by name without stopping the rest.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "settingsdoc/reading.h"
#include "support/render.h"

namespace testsupport {

// The failure text, or the RootMapping rendered on one line.
inline std::string read(std::string_view content) {
  settingsdoc::RootMapping root;
  if (Failure failure = settingsdoc::readSettingsDocument(content, root)) {
    return failure.text;
  }
  return render(root);
}

struct Case {
  std::string_view name;
  std::string_view yaml;
  std::string_view expected;
};

inline void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.yaml), c.expected) << "case: " << c.name;
  }
}

// A negative n would wrap to a huge size in reserve.
inline std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

}  // namespace testsupport
