#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <vector>

namespace settingsdoc {

// The memory of one document's values: pieces handed out from large blocks
// and never freed one by one. It goes as a whole with its root mapping, or
// block by block while the root is written: reading tells it which blocks
// hold the values of which root pairs (its spans), and a writer that is done
// with a pair hands it back, so that the values already written make room
// for the text being written.
//
// A memory resource, so that the collections' vectors can take their
// storage from it; giving back single pieces does nothing.
class DocumentMemory final : public std::pmr::memory_resource {
 public:
  // The first block takes about expectedSize bytes, within bounds.
  explicit DocumentMemory(std::size_t expectedSize);
  ~DocumentMemory() override;
  DocumentMemory(const DocumentMemory&) = delete;
  DocumentMemory& operator=(const DocumentMemory&) = delete;

  // While reading: the root mapping has rootSize pairs, and the values of
  // those added since the last call took their storage from the blocks used
  // since then. stores counts the values stored into the root since then;
  // when it is more than the pairs added, a value replaced an earlier
  // pair's, and no block is given back before the end.
  void closeSpan(std::size_t rootSize, std::size_t stores);
  // When reading is done: what is allocated from here on (a value stored
  // into the tree afterwards) takes blocks that stay to the end.
  void seal();
  // While writing, after seal: the pair at position of the root is written
  // and gone. Frees the blocks that no pair still to be written uses.
  void releasePair(std::size_t position);

  // The bytes of the blocks held, for tests and measurements.
  std::size_t heldBytes() const;

 private:
  struct Block {
    std::byte* begin;
    std::size_t size;
    // The spans' pairs still to be written whose values may lie here; the
    // block is freed when the last of them is.
    std::uint32_t users;
  };
  // The blocks [firstBlock, endBlock) that the values of a span's pairs may
  // lie in.
  struct Span {
    std::uint32_t firstBlock;
    std::uint32_t endBlock;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other)
      const noexcept override {
    return this == &other;
  }

  std::byte* newBlock(std::size_t size);
  void freeBlock(Block& block) noexcept;

  std::vector<Block> blocks_;
  // The free part of the block pieces come from, which is blocks_[current_];
  // none before the first piece and after seal.
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  std::uint32_t current_ = 0;
  std::size_t nextBlockSize_;
  // The block where the next span begins: the one pieces came from when
  // the last span closed.
  std::uint32_t spanStart_ = 0;
  std::vector<Span> spans_;
  std::vector<std::uint32_t> spanOfPair_;  // by position in the root
  // False once blocks can no longer be given back before the end.
  bool releasable_ = true;
  bool sealed_ = false;
};

}  // namespace settingsdoc
