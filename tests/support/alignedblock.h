#pragma once

// Aligned blocks cut from plain ones, for the test builds that replace the
// global operator new: the standard library asks for aligned storage too
// (the polymorphic allocators do for every request), and a limit on memory
// must see those requests come through the same allocator as the others.
// The plain block's address is kept in the word just before the aligned
// one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace testsupport {

// The alignment served: at least that of the word kept before the block.
inline std::size_t servedAlignment(std::align_val_t alignment) {
  std::size_t a = static_cast<std::size_t>(alignment);
  return a < sizeof(void*) ? sizeof(void*) : a;
}

// The bytes of the plain block that holds an aligned block of size, or 0
// when that is more than a size can say.
inline std::size_t plainBlockSize(std::size_t size, std::size_t alignment) {
  std::size_t extra = alignment - 1 + sizeof(void*);
  return size > SIZE_MAX - extra ? 0 : size + extra;
}

// The aligned block within plain, which has plainBlockSize bytes.
inline void* alignedWithin(void* plain, std::size_t alignment) {
  std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(plain) +
                          sizeof(void*) + alignment - 1) &
                         ~static_cast<std::uintptr_t>(alignment - 1);
  reinterpret_cast<void**>(start)[-1] = plain;
  return reinterpret_cast<void*>(start);
}

// Frees an aligned block (or nothing), whose plain block came from malloc.
inline void freeAligned(void* aligned) noexcept {
  if (aligned != nullptr) {
    std::free(static_cast<void**>(aligned)[-1]);
  }
}

}  // namespace testsupport
