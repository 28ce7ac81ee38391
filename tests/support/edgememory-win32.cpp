/*
 * Backs each block of the edge memory with two adjacent pages, reserved and committed in one
 * VirtualAlloc.
 */
#include "support/edgememory.h"

#include <windows.h>

#include <new>

namespace testsupport::edgepages {

std::size_t pageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

void* mapTwo() {
  void* pages = VirtualAlloc(nullptr, 2 * pageSize(), MEM_RESERVE | MEM_COMMIT,
                             PAGE_READWRITE);
  if (pages == nullptr) {
    throw std::bad_alloc();
  }
  return pages;
}

void protect(void* page) {
  // Unread here, but VirtualProtect fails without a place for the old protection.
  DWORD old;
  if (!VirtualProtect(page, pageSize(), PAGE_NOACCESS, &old)) {
    throw std::bad_alloc();
  }
}

// MEM_RELEASE requires a size of 0 and the address VirtualAlloc gave; it frees both pages.
void unmapTwo(void* pages) { VirtualFree(pages, 0, MEM_RELEASE); }

}  // namespace testsupport::edgepages
