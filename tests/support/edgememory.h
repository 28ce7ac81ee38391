#pragma once

// Memory whose blocks lie against a page that may not be read: a text made
// in it ends right where such a page begins, or begins right where one
// ends. A read of one byte past the text's end, or of one byte before its
// start, then stops the test with an access violation instead of reading
// whatever a document's memory holds next to the text.

#include <cstddef>
#include <memory_resource>
#include <new>
#include <vector>

namespace testsupport {

// The platform's part (edgememory-posix.cpp, edgememory-win32.cpp).
namespace edgepages {
std::size_t pageSize();
// Two readable and writable pages, of which protect then closes one.
void* mapTwo();
void protect(void* page);
void unmapTwo(void* pages);
}  // namespace edgepages

class EdgeMemory : public std::pmr::memory_resource {
 public:
  enum class Edge { beforeStart, afterEnd };

  explicit EdgeMemory(Edge edge) : edge_(edge) {}
  ~EdgeMemory() override {
    for (void* pages : mapped_) {
      edgepages::unmapTwo(pages);
    }
  }
  EdgeMemory(const EdgeMemory&) = delete;
  EdgeMemory& operator=(const EdgeMemory&) = delete;

 private:
  // Each block has two pages of its own: the closed page first and the
  // block at the start of the open one, or the block at the end of the
  // open page and the closed page after it. A block ends flush only with
  // an alignment of 1, which is what texts ask for.
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    std::size_t page = edgepages::pageSize();
    if (bytes > page || alignment > page) {
      throw std::bad_alloc();
    }
    auto* pages = static_cast<unsigned char*>(edgepages::mapTwo());
    mapped_.push_back(pages);
    if (edge_ == Edge::beforeStart) {
      edgepages::protect(pages);
      return pages + page;
    }
    edgepages::protect(pages + page);
    std::size_t start = (page - bytes) / alignment * alignment;
    return pages + start;
  }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(
      const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  Edge edge_;
  std::vector<void*> mapped_;
};

}  // namespace testsupport
