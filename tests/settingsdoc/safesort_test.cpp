#include "settingsdoc/safesort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace settingsdoc {
namespace {

// Sizes around the engine's stretches of 16 and blocks of 4096 elements.
constexpr std::size_t kSizes[] = {0,   1,    2,    15,   16,   17,   33,
                                  100, 4095, 4096, 4097, 9000, 20000};

// Distinct values 0 to n - 1 in a shuffled order, the same for each n.
std::vector<std::uint32_t> shuffled(std::size_t n) {
  std::vector<std::uint32_t> items(n);
  for (std::size_t i = 0; i < n; ++i) {
    items[i] = static_cast<std::uint32_t>(i);
  }
  std::mt19937 random(static_cast<std::uint32_t>(n));
  std::shuffle(items.begin(), items.end(), random);
  return items;
}

TEST(SafeSort, SortsByAConsistentOrder) {
  for (std::size_t n : kSizes) {
    std::vector<std::uint32_t> items = shuffled(n);
    // Ties too: the values twice over, compared by their halves.
    std::vector<std::uint32_t> pairs = items;
    pairs.insert(pairs.end(), items.begin(), items.end());
    safeSort(items, [](std::uint32_t a, std::uint32_t b) { return a < b; });
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end())) << "n: " << n;
    for (std::size_t i = 0; i < items.size(); ++i) {
      ASSERT_EQ(items[i], i) << "n: " << n;
    }
    safeSort(pairs,
             [](std::uint32_t a, std::uint32_t b) { return a / 2 < b / 2; });
    EXPECT_TRUE(std::is_sorted(
        pairs.begin(), pairs.end(),
        [](std::uint32_t a, std::uint32_t b) { return a / 2 < b / 2; }))
        << "n: " << n;
  }
}

TEST(SafeSort, LeavesAPermutationWhateverTheOrderAnswers) {
  std::mt19937 coin(7);
  for (std::size_t n : kSizes) {
    const std::vector<std::uint32_t> input = shuffled(n);
    // Orders that no sort can follow: "less" both ways, a coin toss, and
    // a cycle of three.
    auto always = [](std::uint32_t, std::uint32_t) { return true; };
    auto random = [&coin](std::uint32_t, std::uint32_t) {
      return (coin() & 1) != 0;
    };
    auto cycle = [](std::uint32_t a, std::uint32_t b) {
      return (a + 1) % 3 == b % 3;
    };
    std::vector<std::vector<std::uint32_t>> results(3, input);
    safeSort(results[0], always);
    safeSort(results[1], random);
    safeSort(results[2], cycle);
    for (std::vector<std::uint32_t>& result : results) {
      std::sort(result.begin(), result.end());
      ASSERT_EQ(result.size(), n);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(result[i], i) << "n: " << n;
      }
    }
  }
}

}  // namespace
}  // namespace settingsdoc
