// The global operator new and delete of the unit tests: malloc and free,
// with the refusals that an AllocationLimit asks for. And, where the link
// wraps them (UNIT_TESTS_WRAP_MALLOC), the C allocation functions, with the
// refusals that a MallocLimit asks for.

#include "support/allocationlimit.h"

#include <cstdlib>
#include <new>

#include "support/alignedblock.h"

#ifdef UNIT_TESTS_WRAP_MALLOC
extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
char* __real_strdup(const char* text);
}
#endif

namespace testsupport {
namespace {

struct CLimit {
  bool active = false;
  std::size_t untilRefusal = 0;
  std::size_t refusals = 0;
};

// Trivially constructed, so that reaching it allocates nothing.
thread_local CLimit cLimit;

#ifdef UNIT_TESTS_WRAP_MALLOC
// Whether the C allocation request being made is the one to refuse.
bool refusesC() {
  if (!cLimit.active) {
    return false;
  }
  if (cLimit.untilRefusal == 0) {
    cLimit.active = false;  // the one refusal is made
    ++cLimit.refusals;
    return true;
  }
  --cLimit.untilRefusal;
  return false;
}
#endif

// The defaults refuse nothing, so a thread without an AllocationLimit gets plain malloc behaviour.
struct Limit {
  bool active = false;
  std::size_t untilRefusal = SIZE_MAX;  // SIZE_MAX: none to come
  std::size_t largest = SIZE_MAX;
  std::size_t refusals = 0;
};

// One per thread, so a limit leaves the allocations of other threads alone.
thread_local Limit limit;

// Blocks handed out on this thread and not taken back (see liveBlocks).
thread_local std::size_t live = 0;

void release(void* block) noexcept {
  if (block != nullptr) {
    --live;
  }
}

void* allocate(std::size_t size) {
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
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  ++live;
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

std::size_t liveBlocks() { return live; }

MallocLimit::MallocLimit(std::size_t granted) {
  cLimit = {.active = true, .untilRefusal = granted, .refusals = 0};
}

MallocLimit::~MallocLimit() { cLimit = {}; }

std::size_t MallocLimit::refusals() const { return cLimit.refusals; }

bool MallocLimit::isAvailable() {
#ifdef UNIT_TESTS_WRAP_MALLOC
  return true;
#else
  return false;
#endif
}

}  // namespace testsupport

#ifdef UNIT_TESTS_WRAP_MALLOC
// The link (-Wl,--wrap=...) sends the calls of the unit tests' own code, of
// the codec's and of LibYAML's here; __real_* are the C library's.
extern "C" {
void* __wrap_malloc(std::size_t size) {
  return testsupport::refusesC() ? nullptr : __real_malloc(size);
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
  return testsupport::refusesC() ? nullptr : __real_calloc(count, size);
}
// A refused realloc leaves the block as it was.
void* __wrap_realloc(void* block, std::size_t size) {
  return testsupport::refusesC() ? nullptr : __real_realloc(block, size);
}
char* __wrap_strdup(const char* text) {
  return testsupport::refusesC() ? nullptr : __real_strdup(text);
}
}
#endif

void* operator new(std::size_t size) { return testsupport::allocate(size); }
void* operator new[](std::size_t size) { return testsupport::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return testsupport::allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return testsupport::allocateOrNull(size);
}
void operator delete(void* block) noexcept {
  testsupport::release(block);
  std::free(block);
}
void operator delete[](void* block) noexcept {
  testsupport::release(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  testsupport::release(block);
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  testsupport::release(block);
  std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  testsupport::release(block);
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  testsupport::release(block);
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
  testsupport::release(block);
  testsupport::freeAligned(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  testsupport::release(block);
  testsupport::freeAligned(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  testsupport::release(block);
  testsupport::freeAligned(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  testsupport::release(block);
  testsupport::freeAligned(block);
}
void operator delete(void* block, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  testsupport::release(block);
  testsupport::freeAligned(block);
}
void operator delete[](void* block, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  testsupport::release(block);
  testsupport::freeAligned(block);
}
