#include "settingsdoc/keyindex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory_resource>
#include <new>
#include <string>
#include <vector>

#include "settingsdoc/docvalue.h"
#include "support/joined.h"
#include "support/render.h"
#include "support/treemaker.h"

namespace settingsdoc {
namespace {

using testsupport::render;
using testsupport::TreeMaker;

constexpr std::size_t kLimit = KeyIndex::kLinearSearchLimit;
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Sizes around the linear limit and the table's rebuilds: the table is
// built at 33 pairs with 256 slots and rebuilt at four times the pairs once
// they fill half of it, at 129, 513 and 2049 pairs.
const std::size_t kSizes[] = {1,   kLimit - 1, kLimit, kLimit + 1, 128,  129,
                              130, 512,        513,    2048,       2049, 5000};

// The i-th of a run of distinct keys, of every kind in turn: integers,
// unsigned integers, floats with a half, and short and long texts (one in
// the value, one in memory).
DocValue keyOf(TreeMaker& make, std::size_t i) {
  auto n = static_cast<std::int64_t>(i);
  switch (i % 5) {
    case 0:
      return DocValue(n);
    case 1:
      return DocValue((std::uint64_t{1} << 63) | i);
    case 2:
      return DocValue(static_cast<double>(n) + 0.5);
    case 3:
      return make.text(testsupport::joined({"k", std::to_string(i)}));
    default:
      return make.text(testsupport::joined(
          {"a key too long to lie inline ", std::to_string(i)}));
  }
}

// Keys that are none of keyOf's: the same numbers as other kinds.
std::vector<DocValue> absentKeys(TreeMaker& make, std::size_t i) {
  auto n = static_cast<std::int64_t>(i);
  return {DocValue(static_cast<double>(n)), DocValue(n + 1000000),
          make.text(std::to_string(i)), DocValue(kNan)};
}

// Fills a mapping with keyOf(0) to keyOf(size - 1), the value of each its
// position, and checks after each size of kSizes that every key is found at
// its own pair and no other key is found at all.
TEST(KeyIndex, EveryKeyIsFoundBelowAtAndAboveTheLinearLimit) {
  TreeMaker make;
  DocMapping& m = make.map().mapping();
  std::size_t stored = 0;
  for (std::size_t size : kSizes) {
    for (; stored < size; ++stored) {
      m.set(make.memory(), keyOf(make, stored),
            DocValue(static_cast<std::int64_t>(stored)));
    }
    ASSERT_EQ(m.size(), size);
    for (std::size_t i = 0; i < size; ++i) {
      const DocValue* value = m.find(keyOf(make, i));
      ASSERT_EQ(value, &m.pairs()[i].value) << "size " << size << ", key " << i;
      if (i % 5 >= 3) {
        EXPECT_EQ(m.find(keyOf(make, i).text()), value) << size << "/" << i;
      }
      for (const DocValue& absent : absentKeys(make, i)) {
        EXPECT_EQ(m.find(absent), nullptr)
            << "size " << size << ": " << render(absent);
      }
    }
    for (std::size_t i = size; i < size + 5; ++i) {
      EXPECT_EQ(m.find(keyOf(make, i)), nullptr) << size << "/" << i;
    }
  }
}

// The same through KeyIndex alone: no table up to the limit, one beyond it,
// and every key at its position after each append, rebuilds included.
TEST(KeyIndex, APositionForEveryKeyFromTheFirstTableOn) {
  TreeMaker make;
  std::vector<DocPair> pairs;
  KeyIndex index;
  for (std::size_t size : kSizes) {
    while (pairs.size() < size) {
      pairs.push_back({keyOf(make, pairs.size()), DocValue()});
      index.noteAppended(make.memory(), pairs);
      ASSERT_EQ(index.isBuilt(), pairs.size() > kLimit) << pairs.size();
      if (index.isBuilt()) {
        ASSERT_EQ(index.find(pairs, pairs.back().key), pairs.size() - 1);
      }
    }
    if (!index.isBuilt()) {
      continue;
    }
    for (std::size_t i = 0; i < size; ++i) {
      ASSERT_EQ(index.find(pairs, pairs[i].key), i) << size << "/" << i;
      for (const DocValue& absent : absentKeys(make, i)) {
        EXPECT_EQ(index.find(pairs, absent), KeyIndex::kNotFound)
            << "size " << size << ": " << render(absent);
      }
    }
  }
}

// A key of each kind, and keys that look alike without being the same key,
// among as many other pairs as make the mapping linear, just past the limit
// or well into its table: each is a pair of its own, found by its kind and
// value; -0.0 is the same key as 0.0.
TEST(KeyIndex, EveryKindOfKeyIsAKeyOfItsOwn) {
  for (std::size_t fillers : {std::size_t{0}, std::size_t{10}, kLimit,
                              std::size_t{300}, std::size_t{3000}}) {
    SCOPED_TRACE(testing::Message() << fillers << " other pairs");
    TreeMaker make;
    DocMapping& m = make.map().mapping();
    for (std::size_t i = 0; i < fillers; ++i) {
      m.set(make.memory(),
            make.text(testsupport::joined({"filler ", std::to_string(i)})),
            DocValue());
    }
    const DocValue keys[] = {
        DocValue(),
        DocValue(false),
        DocValue(true),
        DocValue(std::int64_t{0}),
        DocValue(std::int64_t{1}),
        DocValue(std::int64_t{-1}),
        DocValue(std::numeric_limits<std::int64_t>::min()),
        DocValue(std::uint64_t{1}),
        DocValue(std::numeric_limits<std::uint64_t>::max()),
        DocValue(0.0),
        DocValue(1.0),
        DocValue(-1.0),
        DocValue(std::numeric_limits<double>::infinity()),
        DocValue(-std::numeric_limits<double>::infinity()),
        DocValue(5e-324),
        make.text(""),
        make.text("1"),
        make.text("1.0"),
        make.text("null"),
        make.text("true"),
        make.text(std::string(14, 'i')),
        make.text(std::string(15, 'i')),
    };
    for (std::size_t i = 0; i < std::size(keys); ++i) {
      m.set(make.memory(), keys[i], DocValue(static_cast<std::int64_t>(i)));
    }
    ASSERT_EQ(m.size(), fillers + std::size(keys));
    for (std::size_t i = 0; i < std::size(keys); ++i) {
      const DocValue* value = m.find(keys[i]);
      ASSERT_NE(value, nullptr) << render(keys[i]);
      EXPECT_EQ(render(*value), std::to_string(i)) << render(keys[i]);
    }
    EXPECT_EQ(render(*m.find(DocValue(-0.0))), "9");
    m.set(make.memory(), DocValue(-0.0), make.text("minus zero"));
    ASSERT_EQ(m.size(), fillers + std::size(keys));
    EXPECT_EQ(render(*m.find(DocValue(0.0))), "\"minus zero\"");
    EXPECT_EQ(render(*m.find("1")), "16");
    EXPECT_EQ(render(*m.find(std::string(15, 'i'))), "21");
    EXPECT_EQ(m.find("0"), nullptr);
    EXPECT_EQ(m.find(DocValue(2.0)), nullptr);
    EXPECT_EQ(m.find(DocValue(std::uint64_t{0})), nullptr);
  }
}

// NaN equals no key: every NaN stored is a pair of its own that no lookup
// finds, and a crowd of them, stored before the table is built, across its
// rebuilds and among other keys, leaves every other key found.
TEST(KeyIndex, NanKeysAreNeverFoundAndCrowdOutNothing) {
  const std::size_t nanCounts[] = {1, kLimit, kLimit + 1, 700, 20000};
  for (std::size_t nans : nanCounts) {
    SCOPED_TRACE(testing::Message() << nans << " NaN keys");
    TreeMaker make;
    DocMapping& m = make.map().mapping();
    std::size_t others = 0;
    for (std::size_t i = 0; i < nans; ++i) {
      m.set(make.memory(), DocValue(kNan),
            DocValue(static_cast<std::int64_t>(i)));
      if (i % 10 == 9) {
        m.set(make.memory(), keyOf(make, others),
              DocValue(-1 - static_cast<std::int64_t>(others)));
        ++others;
      }
      EXPECT_EQ(m.find(DocValue(kNan)), nullptr) << i;
    }
    ASSERT_EQ(m.size(), nans + others);
    std::size_t nanPairs = 0;
    for (const DocPair& pair : m.pairs()) {
      nanPairs += pair.key.kind() == Kind::floating &&
                  pair.key.floating() != pair.key.floating();
    }
    EXPECT_EQ(nanPairs, nans);
    for (std::size_t i = 0; i < others; ++i) {
      const DocValue* value = m.find(keyOf(make, i));
      ASSERT_NE(value, nullptr) << i;
      EXPECT_EQ(value->integer(), -1 - static_cast<std::int64_t>(i));
    }
    EXPECT_EQ(m.find(keyOf(make, others)), nullptr);
  }

  // Directly: a table of NaN keys alone still answers.
  TreeMaker make;
  std::vector<DocPair> pairs;
  KeyIndex index;
  for (int i = 0; i < 200; ++i) {
    pairs.push_back({DocValue(kNan), DocValue()});
    index.noteAppended(make.memory(), pairs);
  }
  ASSERT_TRUE(index.isBuilt());
  EXPECT_EQ(index.find(pairs, DocValue(kNan)), KeyIndex::kNotFound);
  EXPECT_EQ(index.find(pairs, DocValue(std::int64_t{0})), KeyIndex::kNotFound);
  pairs.push_back({DocValue(std::int64_t{0}), DocValue()});
  index.noteAppended(make.memory(), pairs);
  EXPECT_EQ(index.find(pairs, DocValue(std::int64_t{0})), 200u);
}

// Storing a present key again replaces its value in place, whether it was
// stored while the mapping was linear, just after the table was built or
// after several rebuilds; nothing else changes.
TEST(KeyIndex, StoringAPresentKeyAboveTheLimitReplacesItsValue) {
  for (std::size_t size : {kLimit + 1, std::size_t{129}, std::size_t{3000}}) {
    TreeMaker make;
    DocMapping& m = make.map().mapping();
    for (std::size_t i = 0; i < size; ++i) {
      m.set(make.memory(), keyOf(make, i),
            DocValue(static_cast<std::int64_t>(i)));
    }
    const std::size_t replaced[] = {0, 1, 3, 4, kLimit - 1, kLimit, size - 1};
    for (std::size_t i : replaced) {
      m.set(make.memory(), keyOf(make, i),
            make.text(
                testsupport::joined({"replacement of ", std::to_string(i)})));
    }
    ASSERT_EQ(m.size(), size);
    for (std::size_t i = 0; i < size; ++i) {
      bool isReplaced = std::find(std::begin(replaced), std::end(replaced),
                                  i) != std::end(replaced);
      const DocValue* value = m.find(keyOf(make, i));
      ASSERT_EQ(value, &m.pairs()[i].value) << size << "/" << i;
      EXPECT_EQ(render(*value),
                isReplaced ? testsupport::joined(
                                 {"\"replacement of ", std::to_string(i), "\""})
                           : std::to_string(i))
          << size << "/" << i;
    }
  }
}

// Many keys of one kind are all stored and found beyond the linear limit.
// The kinds of key come with the values that documents hold: counts,
// unsigned numbers above the signed range, floats with few bits of fraction
// or none, and texts. A hash that sent many keys of a kind to one slot would
// make this take time in the square of their count (minutes instead of
// milliseconds for 100000 keys): the mutation run's timeouts and the
// benchmarks see that; no test asserts a time.
TEST(KeyIndex, ManyKeysOfOneKindAreStoredAndFoundQuickly) {
  constexpr std::size_t kKeys = 100000;
  struct Family {
    const char* name;
    std::function<DocValue(TreeMaker&, std::size_t)> key;
  };
  const Family families[] = {
      {"integers",
       [](TreeMaker&, std::size_t i) {
         return DocValue(static_cast<std::int64_t>(i));
       }},
      {"integers times 2^32",
       [](TreeMaker&, std::size_t i) {
         return DocValue(static_cast<std::int64_t>(i) << 32);
       }},
      {"unsigned integers",
       [](TreeMaker&, std::size_t i) {
         return DocValue((std::uint64_t{1} << 63) + i);
       }},
      {"whole floats",
       [](TreeMaker&, std::size_t i) {
         return DocValue(static_cast<double>(i));
       }},
      {"floats with a half",
       [](TreeMaker&, std::size_t i) {
         return DocValue(static_cast<double>(i) + 0.5);
       }},
      {"texts",
       [](TreeMaker& make, std::size_t i) {
         return make.text(testsupport::joined({"key", std::to_string(i)}));
       }},
  };
  for (const Family& family : families) {
    TreeMaker make;
    std::vector<DocValue> keys;
    for (std::size_t i = 0; i < kKeys; ++i) {
      keys.push_back(family.key(make, i));
    }
    DocMapping& m = make.map().mapping();
    for (const DocValue& key : keys) {
      m.set(make.memory(), key, DocValue());
    }
    std::size_t found = 0;
    for (const DocValue& key : keys) {
      found += m.find(key) != nullptr;
    }
    EXPECT_EQ(m.size(), kKeys) << family.name;
    EXPECT_EQ(found, kKeys) << family.name;
  }
}

// Memory that checks how it is used: each piece must come back with the
// size and alignment it was taken with, and the bytes just past a piece's
// end must stay as they were.
class CheckedMemory : public std::pmr::memory_resource {
 public:
  ~CheckedMemory() override {
    for (const auto& [piece, taken] : pieces_) {
      ::operator delete(piece, std::align_val_t(taken.alignment));
    }
  }

  std::size_t piecesHeld() const { return pieces_.size(); }
  // Whether the bytes after every piece held are as they were.
  bool endsIntact() const {
    return std::all_of(pieces_.begin(), pieces_.end(), [](const auto& p) {
      const auto* after =
          static_cast<const unsigned char*>(p.first) + p.second.bytes;
      return std::all_of(after, after + kAfter,
                         [](unsigned char c) { return c == kAfterByte; });
    });
  }

 private:
  static constexpr std::size_t kAfter = 16;
  static constexpr unsigned char kAfterByte = 0xA5;
  struct Taken {
    std::size_t bytes;
    std::size_t alignment;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    void* piece = ::operator new(bytes + kAfter, std::align_val_t(alignment));
    std::memset(static_cast<unsigned char*>(piece) + bytes, kAfterByte, kAfter);
    pieces_[piece] = {bytes, alignment};
    return piece;
  }
  void do_deallocate(void* piece, std::size_t bytes,
                     std::size_t alignment) override {
    auto taken = pieces_.find(piece);
    if (taken == pieces_.end()) {
      ADD_FAILURE() << "a piece given back that was not handed out";
      return;
    }
    EXPECT_EQ(bytes, taken->second.bytes) << "the size given back";
    EXPECT_EQ(alignment, taken->second.alignment) << "the alignment";
    EXPECT_TRUE(endsIntact()) << "a write past the end of a piece";
    ::operator delete(piece, std::align_val_t(taken->second.alignment));
    pieces_.erase(taken);
  }
  bool do_is_equal(
      const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  std::map<void*, Taken> pieces_;
};

// The table lives in the memory that the calls pass: it is taken once the
// pairs outgrow the linear search, and each time it is rebuilt the old one
// is given back as it was taken, so that a memory which reuses pieces by
// their size can serve a mapping; nothing is written past it.
TEST(KeyIndex, HoldsOneTableAtATimeInTheMemoryItIsGiven) {
  CheckedMemory memory;
  std::vector<DocPair> pairs;
  KeyIndex index;
  for (std::size_t i = 0; i < 5000; ++i) {
    pairs.push_back({DocValue(static_cast<std::int64_t>(i)), DocValue()});
    index.noteAppended(memory, pairs);
    ASSERT_EQ(memory.piecesHeld(), i < kLimit ? 0u : 1u) << i;
    ASSERT_TRUE(memory.endsIntact()) << i;
  }
  EXPECT_EQ(index.find(pairs, DocValue(std::int64_t{4999})), 4999u);
}

}  // namespace
}  // namespace settingsdoc
