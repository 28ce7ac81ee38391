// The global operator new and delete of the unit tests: malloc and free,
// with the refusals that an AllocationLimit asks for.

#include "support/allocationlimit.h"

#include <cstdlib>
#include <new>

#include "support/alignedblock.h"

namespace testsupport {
namespace {

// The defaults refuse nothing, so a thread without an AllocationLimit gets plain malloc behaviour.
struct Limit {
  bool active = false;
  std::size_t untilRefusal = SIZE_MAX;  // SIZE_MAX: none to come
  std::size_t largest = SIZE_MAX;
  std::size_t refusals = 0;
};

// One per thread, so a limit leaves the allocations of other threads alone.
thread_local Limit limit;

// With untilRefusal at 2, two requests take it to 1 and 0, the third is refused, and the fourth
// passes unless its size reaches largest. A request refused for its size still uses up one step of
// the countdown.
void* allocate(std::size_t size) {
  if (limit.active) {
    bool refused = size >= limit.largest;
    if (limit.untilRefusal == 0) {
      refused = true;
      // Back to none before the throw, or every later request would be refused as well.
      limit.untilRefusal = SIZE_MAX;
    } else if (limit.untilRefusal != SIZE_MAX) {
      --limit.untilRefusal;
    }
    if (refused) {
      ++limit.refusals;
      throw std::bad_alloc();
    }
  }
  // malloc(0) may give null, which would pass for exhausted memory; operator new owes a real block
  // even for size 0.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    // A real shortage throws the same exception but is not counted in refusals.
    throw std::bad_alloc();
  }
  return block;
}

// Goes through allocate, so a refusal is counted here too and only reported differently.
void* allocateOrNull(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// An aligned request counts as one request, of its own size.
void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  std::size_t served = servedAlignment(alignment);
  std::size_t plainSize = plainBlockSize(size, served);
  // The size overflowed: this throws before allocate, so neither the countdown nor refusals
  // changes.
  if (plainSize == 0) {
    throw std::bad_alloc();
  }
  void* plain = allocate(plainSize);
  return alignedWithin(plain, served);
}

void* allocateAlignedOrNull(std::size_t size,
                            std::align_val_t alignment) noexcept {
  try {
    return allocateAligned(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

// The state belongs to the thread, not to the object, so keep just one limit alive per thread: a
// second would overwrite the first.
AllocationLimit::AllocationLimit(std::size_t granted, std::size_t largest) {
  limit = {.active = true,
           .untilRefusal = granted,
           .largest = largest,
           .refusals = 0};
}

// Clears the refusal count too, so read refusals() while the limit lives, as sweepRefusals does.
AllocationLimit::~AllocationLimit() { limit = {}; }

std::size_t AllocationLimit::refusals() const { return limit.refusals; }

}  // namespace testsupport

void* operator new(std::size_t size) { return testsupport::allocate(size); }
void* operator new[](std::size_t size) { return testsupport::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return testsupport::allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return testsupport::allocateOrNull(size);
}
// Blocks from the unaligned forms come straight from malloc, so free takes them, null included.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
  return testsupport::allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return testsupport::allocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  return testsupport::allocateAlignedOrNull(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return testsupport::allocateAlignedOrNull(size, alignment);
}
// The aligned pointer is not the one malloc gave, so free must not get it directly. With 8-byte
// pointers and alignment 16, a plain block at 0x1000 yields 0x1010, and freeAligned finds 0x1000
// in the word at 0x1008.
void operator delete(void* block, std::align_val_t) noexcept {
  testsupport::freeAligned(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  testsupport::freeAligned(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  testsupport::freeAligned(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  testsupport::freeAligned(block);
}
void operator delete(void* block, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  testsupport::freeAligned(block);
}
void operator delete[](void* block, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  testsupport::freeAligned(block);
}
