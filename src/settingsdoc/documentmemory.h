#pragma once

#include <cstddef>
#include <memory_resource>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define SETTINGSDOC_PIECES_ON_THE_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SETTINGSDOC_PIECES_ON_THE_HEAP 1
#endif
#endif

#ifdef SETTINGSDOC_PIECES_ON_THE_HEAP
#include <sanitizer/common_interface_defs.h>

#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#endif

namespace settingsdoc {

#ifndef SETTINGSDOC_PIECES_ON_THE_HEAP

// The memory of one document: pieces handed out from a few large blocks
// taken from operator new, the first about expectedSize bytes, and freed
// all at once when the memory goes. Giving a single piece back does
// nothing.
class DocumentMemory : public std::pmr::monotonic_buffer_resource {
 public:
  explicit DocumentMemory(std::size_t expectedSize)
      : monotonic_buffer_resource(expectedSize > 0 ? expectedSize : 1) {}
};

#else

// Under AddressSanitizer: the same promises, but every piece is an
// allocation of its own, so that a write past the end of one piece, or a use
// of one given back (a collection's old storage after it grew), is reported
// like any other overrun of the heap. A piece given back that this memory
// did not hand out (another document's memory passed to a call that grows a
// collection) ends the program there and then.
class DocumentMemory final : public std::pmr::memory_resource {
 public:
  explicit DocumentMemory(std::size_t) {}
  ~DocumentMemory() override {
    for (auto [piece, alignment] : pieces_) {
      give(piece, alignment);
    }
  }
  DocumentMemory(const DocumentMemory&) = delete;
  DocumentMemory& operator=(const DocumentMemory&) = delete;

 private:
  static constexpr bool isPlain(std::size_t alignment) {
    return alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  }
  static void give(void* piece, std::size_t alignment) noexcept {
    if (isPlain(alignment)) {
      ::operator delete(piece);
    } else {
      ::operator delete(piece, std::align_val_t(alignment));
    }
  }

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    void* piece = isPlain(alignment)
                      ? ::operator new(bytes)
                      : ::operator new(bytes, std::align_val_t(alignment));
    try {
      pieces_.emplace(piece, alignment);
    } catch (...) {  // a piece that is not listed would be lost
      give(piece, alignment);
      throw;
    }
    return piece;
  }
  void do_deallocate(void* piece, std::size_t, std::size_t) override {
    auto listed = pieces_.find(piece);
    if (listed == pieces_.end()) {
      std::fputs(
          "settingsdoc: a document's memory was given back a piece that it "
          "did not hand out: a collection grew in the memory of another "
          "document than its own\n",
          stderr);
      __sanitizer_print_stack_trace();
      std::abort();
    }
    std::size_t alignment = listed->second;
    pieces_.erase(listed);
    give(piece, alignment);
  }
  bool do_is_equal(
      const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  std::unordered_map<void*, std::size_t> pieces_;  // with their alignment
};

#endif

}  // namespace settingsdoc
