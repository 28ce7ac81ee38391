/*
 * Backs each block of the edge memory with one anonymous mmap of two adjacent pages, so that
 * either can be closed by mprotect and both go in one munmap.
 */
#include "support/edgememory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace testsupport::edgepages {

std::size_t pageSize() {
  return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void* mapTwo() {
  void* pages = mmap(nullptr, 2 * pageSize(), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not a null pointer.
  if (pages == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return pages;
}

void protect(void* page) {
  if (mprotect(page, pageSize(), PROT_NONE) != 0) {
    throw std::bad_alloc();
  }
}

void unmapTwo(void* pages) { munmap(pages, 2 * pageSize()); }

}  // namespace testsupport::edgepages
