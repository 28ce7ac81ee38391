#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace settingsdoc {

// Merges the neighbouring runs of width elements of src[begin, end) into
// dst. Each step takes exactly one element from one of two bounded halves,
// so whatever less answers the output is a permutation of the input.
template <typename T, typename Less>
void mergePass(const T* src, T* dst, std::size_t begin, std::size_t end,
               std::size_t width, Less& less) {
  for (std::size_t left = begin; left < end; left += 2 * width) {
    std::size_t mid = std::min(end, left + width);
    std::size_t right = std::min(end, left + 2 * width);
    T* out = dst + left;
    // Halves already in order are copied whole: cheap on sorted input.
    if (mid == right || !less(src[mid], src[mid - 1])) {
      std::copy(src + left, src + right, out);
      continue;
    }
    std::size_t i = left;
    std::size_t j = mid;
    while (i < mid && j < right) {
      *out++ = less(src[j], src[i]) ? src[j++] : src[i++];
    }
    out = std::copy(src + i, src + mid, out);
    std::copy(src + j, src + right, out);
  }
}

// Sorts items by less when less is a strict weak order; whatever less
// answers, also for an order that is not consistent, it stays within bounds
// and leaves items a permutation of itself. std::sort promises neither: its
// inner loops rely on the order to stop at the ends of the range.
//
// A merge sort: short stretches are sorted by insertion, never past their
// front; blocks of them are then merged to the full block while their keys
// still fit in the processor's caches, and only then are the blocks merged.
template <typename T, typename Less>
void safeSort(std::vector<T>& items, Less less) {
  constexpr std::size_t kStretch = 16;
  constexpr std::size_t kBlock = 4096;
  std::size_t n = items.size();
  // Files that this program or the client wrote come in order already: one
  // pass finds that, and usually stops at once when they do not.
  std::size_t firstDrop = 1;
  while (firstDrop < n && !less(items[firstDrop], items[firstDrop - 1])) {
    ++firstDrop;
  }
  if (firstDrop >= n) {
    return;
  }
  std::vector<T> other;
  for (std::size_t block = 0; block < n; block += kBlock) {
    std::size_t blockEnd = std::min(n, block + kBlock);
    for (std::size_t begin = block; begin < blockEnd; begin += kStretch) {
      std::size_t end = std::min(blockEnd, begin + kStretch);
      for (std::size_t i = begin + 1; i < end; ++i) {
        T item = items[i];
        std::size_t j = i;
        while (j > begin && less(item, items[j - 1])) {
          items[j] = items[j - 1];
          --j;
        }
        items[j] = item;
      }
    }
    if (blockEnd - block <= kStretch) {
      continue;
    }
    other.resize(n);
    T* from = items.data();
    T* to = other.data();
    for (std::size_t width = kStretch; width < blockEnd - block; width *= 2) {
      mergePass(from, to, block, blockEnd, width, less);
      std::swap(from, to);
    }
    if (from != items.data()) {
      std::copy(from + block, from + blockEnd, items.data() + block);
    }
  }
  if (n <= kBlock) {
    return;
  }
  T* from = items.data();
  T* to = other.data();
  for (std::size_t width = kBlock; width < n; width *= 2) {
    mergePass(from, to, 0, n, width, less);
    std::swap(from, to);
  }
  if (from != items.data()) {
    items.swap(other);
  }
}

}  // namespace settingsdoc
