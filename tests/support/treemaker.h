#pragma once

#include <initializer_list>
#include <memory_resource>
#include <string_view>

#include "settingsdoc/docvalue.h"

namespace testsupport {

// Trees made by hand: a root, and values made in its memory, which live as
// long as the maker. Numbers, booleans and null need no memory and are made
// with DocValue's own constructors.
struct TreeMaker {
  settingsdoc::RootMapping root;

  std::pmr::memory_resource& memory() { return root.memory(); }

  settingsdoc::DocValue text(std::string_view s) {
    return settingsdoc::DocValue::textIn(memory(), s);
  }
  settingsdoc::DocValue utf8Text(std::string_view s) {
    return settingsdoc::DocValue::utf8TextIn(memory(), s);
  }
  settingsdoc::DocValue plainSafeText(std::string_view s) {
    return settingsdoc::DocValue::plainSafeTextIn(memory(), s);
  }

  // A sequence of items, made with room for them alone.
  settingsdoc::DocValue seq(
      std::initializer_list<settingsdoc::DocValue> items = {}) {
    settingsdoc::DocValue value =
        settingsdoc::DocValue::sequenceIn(memory(), items.size());
    for (const settingsdoc::DocValue& item : items) {
      value.sequence().push_back(memory(), item);
    }
    return value;
  }
  // A mapping of pairs stored in turn, so a later key replaces an equal one.
  settingsdoc::DocValue map(
      std::initializer_list<settingsdoc::DocPair> pairs = {}) {
    settingsdoc::DocValue value =
        settingsdoc::DocValue::mappingIn(memory(), pairs.size());
    for (const settingsdoc::DocPair& pair : pairs) {
      value.mapping().set(memory(), pair.key, pair.value);
    }
    return value;
  }

  // Stores value under key in the root.
  void set(settingsdoc::DocValue key, settingsdoc::DocValue value) {
    root.mapping().set(memory(), key, value);
  }
  void set(std::string_view key, settingsdoc::DocValue value) {
    root.mapping().set(memory(), text(key), value);
  }
};

}  // namespace testsupport
