// The global operator new and delete of the unit tests: malloc and free,
// with the refusals that an AllocationLimit asks for.

#include "support/allocationlimit.h"

#include <cstdlib>
#include <new>

#include "support/alignedblock.h"

// Under AddressSanitizer (on Linux only) an aligned block is one of its own,
// of exactly the size asked for, so that a write just past it is reported as
// an overflow of the heap, as it is without this operator new.
#if defined(__SANITIZE_ADDRESS__)
#define TESTSUPPORT_EXACT_ALIGNED_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTSUPPORT_EXACT_ALIGNED_BLOCKS 1
#endif
#endif

namespace testsupport {
namespace {

struct Limit {
  bool active = false;
  std::size_t untilRefusal = SIZE_MAX;  // SIZE_MAX: none to come
  std::size_t largest = SIZE_MAX;
  std::size_t refusals = 0;
};

thread_local Limit limit;

// Counts a request of size, and throws std::bad_alloc when the limit
// refuses it.
void count(std::size_t size) {
  if (limit.active) {
    bool refused = size >= limit.largest;
    if (limit.untilRefusal == 0) {
      refused = true;
      limit.untilRefusal = SIZE_MAX;
    } else if (limit.untilRefusal != SIZE_MAX) {
      --limit.untilRefusal;
    }
    if (refused) {
      ++limit.refusals;
      throw std::bad_alloc();
    }
  }
}

void* allocate(std::size_t size) {
  count(size);
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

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
#ifdef TESTSUPPORT_EXACT_ALIGNED_BLOCKS
  count(size);
  void* block = nullptr;
  if (posix_memalign(&block, served, size == 0 ? 1 : size) != 0) {
    throw std::bad_alloc();
  }
  return block;
#else
  std::size_t plainSize = plainBlockSize(size, served);
  if (plainSize == 0) {
    throw std::bad_alloc();
  }
  void* plain = allocate(plainSize);
  return alignedWithin(plain, served);
#endif
}

void freeAlignedBlock(void* block) noexcept {
#ifdef TESTSUPPORT_EXACT_ALIGNED_BLOCKS
  std::free(block);
#else
  freeAligned(block);
#endif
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

AllocationLimit::AllocationLimit(std::size_t granted, std::size_t largest) {
  limit = {.active = true,
           .untilRefusal = granted,
           .largest = largest,
           .refusals = 0};
}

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
void operator delete(void* block, std::align_val_t) noexcept {
  testsupport::freeAlignedBlock(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  testsupport::freeAlignedBlock(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  testsupport::freeAlignedBlock(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  testsupport::freeAlignedBlock(block);
}
void operator delete(void* block, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  testsupport::freeAlignedBlock(block);
}
void operator delete[](void* block, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  testsupport::freeAlignedBlock(block);
}
