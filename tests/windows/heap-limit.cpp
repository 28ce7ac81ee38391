// Linked into a test build of the tool (heap-limited.exe), never into the
// tool itself: a limit on the bytes of heap in use, read from the
// environment variable LOL_LOCALE_HEAP_LIMIT at the first allocation, so that
// a test can have memory run out at any point of a run. The link wraps
// malloc, realloc, calloc, free and strdup, so every allocation of the
// tool's own code, of the C++ runtime's operator new and of LibYAML comes
// through here. The runtime's aligned operator new would take its blocks
// from _aligned_malloc, which no link option can wrap, so this build has
// one of its own that takes them from malloc. Without the variable nothing is
// limited. With LOL_LOCALE_RUN_OUT_AT set to n, memory runs out at the n-th
// allocation (counted from 0, a growing realloc among them): from then on
// the heap in use may not grow past what it held then, so that allocation
// is refused, and later ones get only what was freed since. With the
// variable LOL_LOCALE_HEAP_PEAK set,
// the most heap ever in use is written to standard error at the end, as
// "heap peak: <bytes>" (the least limit that lets the same run through),
// and the allocations made, as "allocations: <count>".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <windows.h>

#include <new>

#include "support/alignedblock.h"

extern "C" {
void* __real_malloc(std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void __real_free(void* block);
}

namespace {

// The tool runs on one thread, so plain counters do.
bool limitRead = false;
std::size_t limit = SIZE_MAX;
std::size_t inUse = 0;
std::size_t peak = 0;
std::size_t runOutAt = SIZE_MAX;
std::size_t allocations = 0;

void writePeak() {
  char text[96];
  int length =
      std::snprintf(text, sizeof text, "heap peak: %lu\nallocations: %lu\n",
                    static_cast<unsigned long>(peak),
                    static_cast<unsigned long>(allocations));
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length),
            &written, nullptr);
}

// Whether size more bytes stay within the limit.
bool fits(std::size_t size) {
  if (!limitRead) {
    limitRead = true;
    char text[32];
    DWORD length =
        GetEnvironmentVariableA("LOL_LOCALE_HEAP_LIMIT", text, sizeof text);
    if (length > 0 && length < sizeof text) {
      limit = std::strtoul(text, nullptr, 10);
    }
    length =
        GetEnvironmentVariableA("LOL_LOCALE_RUN_OUT_AT", text, sizeof text);
    if (length > 0 && length < sizeof text) {
      runOutAt = std::strtoul(text, nullptr, 10);
    }
    if (GetEnvironmentVariableA("LOL_LOCALE_HEAP_PEAK", text, sizeof text)) {
      std::atexit(writePeak);
    }
  }
  if (allocations++ == runOutAt) {
    limit = std::min(limit, inUse);
  }
  return size <= limit && inUse <= limit - size;
}

void take(std::size_t size) {
  inUse += size;
  peak = std::max(peak, inUse);
}

// A block that the C runtime allocated for itself may be freed here too.
void release(std::size_t size) { inUse -= size < inUse ? size : inUse; }

}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t size) {
  if (!fits(size)) {
    return nullptr;
  }
  void* block = __real_malloc(size);
  if (block != nullptr) {
    take(_msize(block));
  }
  return block;
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    return nullptr;
  }
  if (!fits(count * size)) {
    return nullptr;
  }
  void* block = __real_calloc(count, size);
  if (block != nullptr) {
    take(_msize(block));
  }
  return block;
}

void __wrap_free(void* block) {
  if (block != nullptr) {
    release(_msize(block));
    __real_free(block);
  }
}

void* __wrap_realloc(void* block, std::size_t size) {
  if (block == nullptr) {
    return __wrap_malloc(size);
  }
  std::size_t old = _msize(block);
  if (size > old && !fits(size - old)) {
    return nullptr;
  }
  void* moved = __real_realloc(block, size);
  if (moved != nullptr) {
    release(old);
    take(_msize(moved));
  } else if (size == 0) {
    release(old);  // freed
  }
  return moved;
}

char* __wrap_strdup(const char* text) {
  std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(__wrap_malloc(size));
  if (copy != nullptr) {
    std::memcpy(copy, text, size);
  }
  return copy;
}

}  // extern "C"

namespace {

// As the runtime's operator new does: asks the new handler for memory as
// long as there is one, then gives up.
void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  std::size_t served = testsupport::servedAlignment(alignment);
  std::size_t plainSize = testsupport::plainBlockSize(size, served);
  for (;;) {
    void* plain = plainSize == 0 ? nullptr : std::malloc(plainSize);
    if (plain != nullptr) {
      return testsupport::alignedWithin(plain, served);
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr || plainSize == 0) {
      throw std::bad_alloc();
    }
    handler();
  }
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

void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateAligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  return allocateAlignedOrNull(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return allocateAlignedOrNull(size, alignment);
}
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
