#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <new>
#include <type_traits>

namespace settingsdoc {

// The items of a collection, in a document's memory: an address, a size and
// a capacity in 16 bytes. Every call that may grow the array is given the
// memory to grow in, which must be that of the array's document; growing
// leaves the old storage to that memory, which gives it back with the
// document. As in a std::vector, a pointer or reference to an item is valid
// until the array next grows. (docs/performance.md has the figures that keep
// this array.)
//
// Items are plain records, copied as bytes. The array itself is not
// copied: a copy would share the storage that both then grow into.
template <typename T>
class DocArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  DocArray() = default;
  DocArray(const DocArray&) = delete;
  DocArray& operator=(const DocArray&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

  // Room for capacity items in all.
  void reserve(std::pmr::memory_resource& memory, std::size_t capacity) {
    if (capacity > capacity_) {
      moveTo(memory, capacity);
    }
  }
  // item may be one of the items: it is copied before the array grows.
  void push_back(std::pmr::memory_resource& memory, T item) {
    if (size_ == capacity_) {
      moveTo(memory, size_ == 0 ? 4 : 2 * std::size_t{size_});
    }
    data_[size_++] = item;
  }

 private:
  void moveTo(std::pmr::memory_resource& memory, std::size_t capacity) {
    if (capacity > UINT32_MAX || capacity > SIZE_MAX / sizeof(T)) {
      throw std::bad_alloc();
    }
    T* storage =
        static_cast<T*>(memory.allocate(capacity * sizeof(T), alignof(T)));
    if (size_ > 0) {
      std::memcpy(storage, data_, size_ * sizeof(T));
    }
    if (data_ != nullptr) {
      memory.deallocate(data_, capacity_ * sizeof(T), alignof(T));
    }
    data_ = storage;
    capacity_ = static_cast<std::uint32_t>(capacity);
  }

  T* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

}  // namespace settingsdoc
