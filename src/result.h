#pragma once

#include <string>

// Why an operation failed, in its final words for the user; an empty text
// means no failure. Callers put their own prefix before it and never parse it.
struct Failure {
  std::string text;
  explicit operator bool() const { return !text.empty(); }
};

// A value, or the failure that prevented it.
template <typename T>
struct Result {
  T value{};
  Failure failure{};
};
