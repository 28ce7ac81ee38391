#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace testsupport {

// The parts one after another. Tests build texts with this rather than
// with "literal" + std::string(...): for 32-bit targets GCC 12 reports that
// operator+ as an overlapping copy (-Wrestrict, a false positive, GCC bug
// 105651), and appending never takes that path.
inline std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) {
    text += part;
  }
  return text;
}

}  // namespace testsupport
