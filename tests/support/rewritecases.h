#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The rewrites that the write-fault tests break at every call: a file that
// grows, one that shrinks, and an empty one that gets its first text.
struct RewriteCase {
  const char* name;
  std::string old;
  std::string replacement;
};

inline std::vector<RewriteCase> rewriteCases() {
  const std::string shortText = "locale: en_US\n";
  const std::string longText =
      "install_settings:\n  create_shortcut: false\nsettings:\n"
      "  locale: zh_CN\n  region: OC1\n";
  return {{"growing", shortText, longText},
          {"shrinking", longText, shortText},
          {"from empty", "", shortText}};
}

}  // namespace testsupport
