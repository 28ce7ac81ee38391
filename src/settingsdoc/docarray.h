#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory_resource>
#include <new>
#include <utility>

namespace settingsdoc {

// The items of a collection, in 16 bytes where a std::pmr::vector takes 32:
// a large document has hundreds of thousands of collections, most of them
// small. The storage is either the array's own, on the heap, or a piece of a
// document's memory (made by in), which the array never frees. An array in
// a document's memory that grows moves its items to the heap. A copy is
// always on the heap.
template <typename T>
class DocArray {
 public:
  DocArray() noexcept = default;
  // The items copied; should a copy fail, those made so far go again.
  DocArray(std::initializer_list<T> items) : DocArray() {
    reserve(items.size());
    for (const T& item : items) {
      new (data_ + size_) T(item);
      ++size_;
    }
  }
  DocArray(const DocArray& other) : DocArray() {
    reserve(other.size_);
    for (const T& item : other) {
      new (data_ + size_) T(item);
      ++size_;
    }
  }
  DocArray(DocArray&& other) noexcept { take(other); }
  DocArray& operator=(const DocArray& other) {
    if (this != &other) {
      DocArray copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  DocArray& operator=(DocArray&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~DocArray() { release(); }

  // An empty array with room for capacity items in memory, which must
  // outlive it.
  static DocArray in(std::pmr::memory_resource& memory, std::size_t capacity) {
    DocArray array;
    if (capacity > 0) {
      checkCapacity(capacity);
      array.data_ = static_cast<T*>(
          memory.allocate(capacity * sizeof(T), alignof(T)));
      array.capacity_ = static_cast<std::uint32_t>(capacity) | kInDocument;
    }
    return array;
  }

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

  // Room for capacity items in all; more room is always on the heap.
  void reserve(std::size_t capacity) {
    if (capacity > this->capacity()) {
      moveTo(capacity);
    }
  }
  void push_back(T&& item) { new (room()) T(std::move(item)); ++size_; }
  // The copy is made first: item may be one of the items, which growing
  // would move.
  void push_back(const T& item) {
    T copy(item);
    push_back(std::move(copy));
  }
  T& emplace_back() {
    T* item = new (room()) T();
    ++size_;
    return *item;
  }
  // Takes the items apart; the storage stays for items to come.
  void clear() noexcept {
    for (T& item : *this) {
      item.~T();
    }
    size_ = 0;
  }

 private:
  // The capacity's top bit: the storage is a document's.
  static constexpr std::uint32_t kInDocument = std::uint32_t{1} << 31;
  static constexpr std::size_t kMostItems = kInDocument - 1;

  static void checkCapacity(std::size_t capacity) {
    if (capacity > kMostItems || capacity > SIZE_MAX / sizeof(T)) {
      throw std::bad_alloc();
    }
  }
  std::size_t capacity() const { return capacity_ & ~kInDocument; }
  bool isInDocument() const { return (capacity_ & kInDocument) != 0; }

  // Where the next item goes: room for it, growing as a std::vector does.
  T* room() {
    if (size_ == capacity()) {
      moveTo(size_ == 0 ? 4 : 2 * std::size_t{size_});
    }
    return data_ + size_;
  }
  // Moves the items into heap storage for capacity items.
  void moveTo(std::size_t capacity) {
    checkCapacity(capacity);
    T* storage = static_cast<T*>(::operator new(capacity * sizeof(T)));
    for (std::uint32_t i = 0; i < size_; ++i) {
      new (storage + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    freeStorage();
    data_ = storage;
    capacity_ = static_cast<std::uint32_t>(capacity);
  }
  void freeStorage() noexcept {
    if (!isInDocument()) {
      ::operator delete(data_);
    }
  }
  void release() noexcept {
    clear();
    freeStorage();
  }
  void take(DocArray& other) noexcept {
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
  }

  T* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;  // with kInDocument
};

}  // namespace settingsdoc
