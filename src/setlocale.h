#pragma once

#include <string_view>

#include "settingsdoc/docvalue.h"

// Gives the mapping under the root key "settings", when it is one, the
// locale code as the text value of its key "locale". Any other shape of
// "settings" (missing, null, a scalar, a sequence) is left as it is.
inline void setLocale(settingsdoc::RootMapping& root,
                      std::string_view localeCode) {
  using settingsdoc::DocValue;
  DocValue* settings = root.mapping().find("settings");
  if (settings == nullptr) {
    return;
  }
  if (auto* mapping = settings->ifMapping()) {
    std::pmr::memory_resource& memory = root.memory();
    mapping->set(memory, DocValue::textIn(memory, "locale"),
                 DocValue::textIn(memory, localeCode));
  }
}
