#pragma once

#include <string>
#include <utility>

namespace settingsdoc {

// A failure that ends the whole reading, with its text for the user. The
// stages of reading throw it; readSettingsDocument catches it and returns
// the text, so it never leaves the codec.
struct Fatal {
  std::string text;
};

[[noreturn]] inline void fail(std::string text) {
  throw Fatal{std::move(text)};
}

}  // namespace settingsdoc
