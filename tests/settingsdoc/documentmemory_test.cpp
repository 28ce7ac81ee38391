#include "settingsdoc/documentmemory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "settingsdoc/docvalue.h"
#include "settingsdoc/keyorder.h"
#include "settingsdoc/reading.h"

namespace settingsdoc {
namespace {

// Takes a piece of n bytes and writes all of it: a piece that overran its
// block would show under AddressSanitizer.
void fill(DocumentMemory& memory, std::size_t n) {
  std::memset(memory.allocate(n, 8), 0xA5, n);
}

// Pairs 0 to 3 in three spans: pair 0 alone in the first block; pairs 1 and
// 2 in the rest of it and the second; pair 3 in the second and in a block of
// its own for a large piece. A block goes back with the last pair that may
// lie in it, in whatever order the pairs are written.
TEST(DocumentMemory, ABlockGoesBackWithTheLastPairInIt) {
  DocumentMemory memory(4096);
  fill(memory, 3000);
  memory.closeSpan(1, 1);
  fill(memory, 2000);
  memory.closeSpan(3, 3);
  std::size_t small = memory.heldBytes();
  fill(memory, 300 * 1024);
  fill(memory, 100);
  memory.closeSpan(4, 4);
  memory.seal();
  std::size_t all = memory.heldBytes();
  ASSERT_GT(all, small + 300 * 1024);

  memory.releasePair(3);  // the large piece's block was its alone
  EXPECT_EQ(memory.heldBytes(), small);
  memory.releasePair(0);
  memory.releasePair(1);
  memory.releasePair(1);  // once is enough
  EXPECT_EQ(memory.heldBytes(), small);
  memory.releasePair(2);
  EXPECT_EQ(memory.heldBytes(), 0u);

  // What is stored into the tree after reading stays to the end.
  fill(memory, 10);
  EXPECT_GT(memory.heldBytes(), 0u);
  memory.releasePair(2);
  EXPECT_GT(memory.heldBytes(), 0u);
}

TEST(DocumentMemory, NothingGoesBackEarlyOnceAValueReplacedAnother) {
  DocumentMemory memory(1024);
  fill(memory, 1000);
  memory.closeSpan(1, 1);
  fill(memory, 1000);
  memory.closeSpan(1, 2);  // pair 0 got its value again, in another block
  memory.seal();
  std::size_t all = memory.heldBytes();
  memory.releasePair(0);
  EXPECT_EQ(memory.heldBytes(), all);
}

TEST(DocumentMemory, NothingGoesBackWhileReading) {
  DocumentMemory memory(1024);
  fill(memory, 1000);
  memory.closeSpan(1, 1);
  std::size_t all = memory.heldBytes();
  memory.releasePair(0);
  EXPECT_EQ(memory.heldBytes(), all);
}

// Reading notes where each root pair's values went finely enough that a
// writer that drops the pairs in writing order has freed much of the memory
// half way, and all of it at the end. The document's values take several of
// the largest blocks.
TEST(DocumentMemory, DroppingAReadRootInWritingOrderFreesBlocksOnTheWay) {
  std::string content;
  for (int i = 0; i < 40000; ++i) {
    std::string n = std::to_string(i);
    content += "pair" + n + ":\n  name: a name longer than fits inline " + n +
               "\n  list: [one, two, three, " + n + "]\n";
  }
  RootMapping root;
  ASSERT_FALSE(readSettingsDocument(content, root));
  DocumentMemory& memory = root.documentMemory(0);
  std::size_t all = memory.heldBytes();
  std::vector<const DocPair*> order = sortMappingKeys(root);
  ASSERT_EQ(order.size(), 40000u);
  for (std::size_t i = 0; i < 20000; ++i) {
    root.dropWrittenPair(static_cast<std::size_t>(order[i] - root.pairs.data()));
  }
  std::size_t half = memory.heldBytes();
  EXPECT_LT(half, all * 3 / 4);
  for (std::size_t i = 20000; i < 40000; ++i) {
    root.dropWrittenPair(static_cast<std::size_t>(order[i] - root.pairs.data()));
  }
  EXPECT_EQ(memory.heldBytes(), 0u);
}

}  // namespace
}  // namespace settingsdoc
