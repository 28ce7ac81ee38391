// The memory of one document's values: a bump allocator over blocks, and
// the count per block of the root's pairs whose values lie in it, by which
// a writer gives the blocks back as it goes.

#include "settingsdoc/documentmemory.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

namespace settingsdoc {
namespace {

// A small file's values fit in a block or two of about its size. A large
// document's blocks stop growing at this size, so that they go back in
// steps while it is written. It is also above the size from which the
// C runtimes take a block straight from the system (glibc's mmap threshold,
// Windows' large-block threshold of its heaps), so that a block freed goes
// back to the system and not to a free list.
constexpr std::size_t kSmallestBlock = 1024;
constexpr std::size_t kLargestBlock = std::size_t{1} << 20;

// A piece larger than this gets a block of its own, and the current block
// goes on serving the small ones instead of being left part used.
constexpr std::size_t kLargestSharedPiece = kLargestBlock / 4;

// Marks a pair whose blocks were given back.
constexpr std::uint32_t kReleased = std::numeric_limits<std::uint32_t>::max();

}  // namespace

DocumentMemory::DocumentMemory(std::size_t expectedSize)
    : nextBlockSize_(
          std::clamp(expectedSize, kSmallestBlock, kLargestBlock)) {}

DocumentMemory::~DocumentMemory() {
  for (Block& block : blocks_) {
    freeBlock(block);
  }
}

std::byte* DocumentMemory::newBlock(std::size_t size) {
  // The list grows first: a block that could not be listed would be lost.
  if (blocks_.size() == blocks_.capacity()) {
    blocks_.reserve(2 * blocks_.size() + 4);
  }
  auto* begin = static_cast<std::byte*>(::operator new(size));
  blocks_.push_back({.begin = begin, .size = size, .users = 0});
  return begin;
}

void DocumentMemory::freeBlock(Block& block) noexcept {
  ::operator delete(block.begin);
  block.begin = nullptr;
}

void* DocumentMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
  void* piece = next_;
  std::size_t space = static_cast<std::size_t>(end_ - next_);
  if (next_ != nullptr && std::align(alignment, bytes, piece, space)) {
    next_ = static_cast<std::byte*>(piece) + bytes;
    return piece;
  }
  if (bytes > std::numeric_limits<std::size_t>::max() - alignment) {
    throw std::bad_alloc();
  }
  // Room to align the piece in a block that the runtime aligned less.
  std::size_t needed = bytes + alignment;
  if (needed > kLargestSharedPiece) {
    piece = newBlock(needed);
    space = needed;
    return std::align(alignment, bytes, piece, space);
  }
  std::size_t size = std::max(nextBlockSize_, needed);
  std::byte* begin = newBlock(size);
  nextBlockSize_ = std::min(nextBlockSize_ / 2 * 3, kLargestBlock);
  current_ = static_cast<std::uint32_t>(blocks_.size() - 1);
  piece = begin;
  space = size;
  std::align(alignment, bytes, piece, space);  // fits: size >= needed
  next_ = static_cast<std::byte*>(piece) + bytes;
  end_ = begin + size;
  return piece;
}

void DocumentMemory::closeSpan(std::size_t rootSize, std::size_t stores) {
  if (!releasable_) {
    return;
  }
  if (rootSize < spanOfPair_.size() || stores != rootSize ||
      rootSize >= kReleased) {
    // A value replaced another in a pair of an earlier span, and its blocks
    // are not that span's (or the root has more pairs than a span counts).
    // Nothing goes back before the end, then.
    releasable_ = false;
    std::vector<Span>().swap(spans_);
    std::vector<std::uint32_t>().swap(spanOfPair_);
    return;
  }
  std::size_t added = rootSize - spanOfPair_.size();
  if (added == 0) {
    return;  // the span goes on into the next one
  }
  Span span{.firstBlock = spanStart_,
            .endBlock = static_cast<std::uint32_t>(blocks_.size())};
  spans_.push_back(span);
  spanOfPair_.resize(rootSize, static_cast<std::uint32_t>(spans_.size() - 1));
  for (std::uint32_t b = span.firstBlock; b < span.endBlock; ++b) {
    blocks_[b].users += static_cast<std::uint32_t>(added);
  }
  spanStart_ = next_ != nullptr ? current_
                                : static_cast<std::uint32_t>(blocks_.size());
}

void DocumentMemory::seal() {
  sealed_ = true;
  next_ = nullptr;
  end_ = nullptr;
}

void DocumentMemory::releasePair(std::size_t position) {
  if (!releasable_ || !sealed_ || position >= spanOfPair_.size() ||
      spanOfPair_[position] == kReleased) {
    return;
  }
  Span span = spans_[spanOfPair_[position]];
  spanOfPair_[position] = kReleased;
  for (std::uint32_t b = span.firstBlock; b < span.endBlock; ++b) {
    Block& block = blocks_[b];
    if (--block.users == 0) {
      freeBlock(block);
    }
  }
}

std::size_t DocumentMemory::heldBytes() const {
  std::size_t held = 0;
  for (const Block& block : blocks_) {
    if (block.begin != nullptr) {
      held += block.size;
    }
  }
  return held;
}

}  // namespace settingsdoc
