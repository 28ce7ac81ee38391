#pragma once

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "result.h"

namespace settingsdoc {

// A failure that ends a whole reading or writing, with its text for the
// user. The stages of the codec throw it; the public operations catch it and
// return the text, so it never leaves the codec.
struct Fatal {
  std::string text;
};

// The text of a reading or writing that ran out of memory.
inline constexpr std::string_view kOutOfMemory = "yaml: out of memory";

[[noreturn]] inline void fail(std::string text) {
  throw Fatal{std::move(text)};
}

// Ends the operation for an allocation that failed outside operator new (in
// LibYAML, or by malloc) the way operator new ends: the new handler first,
// which may give memory back for what follows, then std::bad_alloc.
[[noreturn]] inline void failOutOfMemory() {
  if (std::new_handler handler = std::get_new_handler()) {
    handler();
  }
  throw std::bad_alloc();
}

// The failure of the exception being handled, for a public operation of the
// codec to return: a Fatal's text, or kOutOfMemory for an allocation that
// failed. Call it only inside a handler of both. When even kOutOfMemory
// cannot be allocated, std::bad_alloc leaves it; the caller, who knows the
// operation, can still say it piece by piece.
inline Failure caughtFailure() {
  try {
    throw;
  } catch (Fatal& fatal) {
    return {std::move(fatal.text)};
  } catch (const std::bad_alloc&) {
    return {std::string(kOutOfMemory)};
  }
}

}  // namespace settingsdoc
