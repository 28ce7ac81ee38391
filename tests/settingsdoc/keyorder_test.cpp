#include "settingsdoc/keyorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/edgememory.h"
#include "support/joined.h"
#include "support/render.h"
#include "support/treemaker.h"

namespace settingsdoc {
namespace {

using testsupport::render;
using testsupport::TreeMaker;

DocValue B(bool b) { return DocValue(b); }
DocValue I(std::int64_t i) { return DocValue(i); }
DocValue U(std::uint64_t u) { return DocValue(u); }
DocValue F(double d) { return DocValue(d); }
DocValue Null() { return DocValue(); }

// The texts of a test, in the memory of the test's own maker.
struct Texts {
  TreeMaker make;
  DocValue operator()(std::string_view s) { return make.text(s); }
  DocMapping& newMapping() { return make.map().mapping(); }
};

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::string renderKeys(const std::vector<const DocValue*>& keys) {
  std::string out;
  for (const DocValue* key : keys) {
    out += (out.empty() ? "" : ", ") + render(*key);
  }
  return out;
}

// Orders in which a test gathers n keys into a mapping: as listed, reversed,
// interleaved, and a few fixed shuffles.
std::vector<std::vector<std::size_t>> gatheringOrders(std::size_t n) {
  std::vector<std::size_t> listed(n);
  std::iota(listed.begin(), listed.end(), 0);
  std::vector<std::vector<std::size_t>> orders = {listed};
  orders.emplace_back(listed.rbegin(), listed.rend());
  std::vector<std::size_t> interleaved;
  for (std::size_t i = 0; i < n; i += 2) {
    interleaved.push_back(i);
  }
  for (std::size_t i = 1; i < n; i += 2) {
    interleaved.push_back(i);
  }
  orders.push_back(interleaved);
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    std::vector<std::size_t> shuffled = listed;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(seed));
    orders.push_back(shuffled);
  }
  return orders;
}

// The keys of mapping as sortMappingKeys returns them, checked to be each
// pair of the mapping exactly once.
std::vector<const DocValue*> sortedKeys(const DocMapping& mapping) {
  std::vector<const DocPair*> sorted = sortMappingKeys(mapping);
  std::vector<const DocPair*> expected;
  for (const DocPair& pair : mapping.pairs()) {
    expected.push_back(&pair);
  }
  std::vector<const DocPair*> got = sorted;
  std::sort(got.begin(), got.end(), std::less<>());
  std::sort(expected.begin(), expected.end(), std::less<>());
  EXPECT_EQ(got, expected) << "not a permutation of the mapping's pairs";
  std::vector<const DocValue*> keys;
  for (const DocPair* pair : sorted) {
    keys.push_back(&pair->key);
  }
  return keys;
}

struct OrderCase {
  std::string name;
  std::vector<DocValue> keys;  // first to last
};

std::vector<OrderCase> orderCases(Texts& T) {
  std::string nines19(19, '9');
  return {
      {"mixed kinds and texts",
       {B(true), I(1), F(1.5), Null(), T("_x"), T("B"), T("a2"), T("a02"),
        T("a10"), T("b")}},
      {"texts after x",
       {T("x"), T("x_"), T("x0"), T("x9"), T("x09"), T("x009"), T("x11"),
        T("x100"), T("xA"), T("xa")}},
      {"signs, digits, letters",
       {T("-1"), T("_a"), T("1"), T("01"), T("2"), T("10"), T("A"), T("a"),
        T("é")}},
      {"numbers of every kind",
       {I(-1), F(-0.5), B(false), I(0), B(true), I(1), F(1), I(10),
        U(18446744073709551615u), F(1e20), Null(), T("10")}},
      {"capital first", {T("Locale"), T("locale")}},
      {"integers sharing a nearest double",
       {
           F(-kInf),
           I(std::numeric_limits<std::int64_t>::min()),
           F(-9223372036854775808.0),
           // Either side of 2^62 the integers differ in bit 62 as well.
           I(-4611686018427387905),
           I(-4611686018427387904),
           F(-4611686018427387904.0),
           I(-9007199254740993),
           I(-9007199254740992),
           F(-9007199254740992.0),
           I(9007199254740992),
           I(9007199254740993),
           F(9007199254740992.0),
           I(9007199254740994),
           F(9007199254740994.0),
           I(9007199254740995),
           I(9007199254740996),
           F(9007199254740996.0),
           I(4611686018427387903),
           I(4611686018427387904),
           F(4611686018427387904.0),
           I(9223372036854775807),
           U(9223372036854775808u),
           F(9223372036854775808.0),
           U(18446744073709549568u),
           F(18446744073709549568.0),
           U(18446744073709550592u),
           U(18446744073709551615u),
           F(18446744073709551616.0),
           F(kInf),
           Null(),
       }},
      {"runs that wrap",
       {T("x" + nines19), T("x18446744073709551615"), T("x0"),
        T("x18446744073709551616"), T("x2")}},
      // U+0663 counts as its code point minus 48: x1٣ is 1597.
      {"digits of another script continue a run",
       {T("x2"), T("x20"), T("x1\u0663"), T("x\u0663\u0663")}},
      {"letters beyond ASCII",
       {T("~"), T("Z"), T("z"), T("é"), T("ǅ"), T("ʰ"), T("Ω"), T("中"),
        T("\xF0\x90\x80\x80")}},
  };
}

TEST(SortMappingKeys, WritesTheWorkedOrdersWhateverTheGathering) {
  Texts T;
  for (const OrderCase& c : orderCases(T)) {
    std::vector<const DocValue*> listed;
    for (const DocValue& key : c.keys) {
      listed.push_back(&key);
    }
    std::string expected = renderKeys(listed);
    for (const auto& order : gatheringOrders(c.keys.size())) {
      DocMapping& mapping = T.newMapping();
      for (std::size_t i : order) {
        mapping.set(T.make.memory(), c.keys[i],
                    I(static_cast<std::int64_t>(i)));
      }
      ASSERT_EQ(mapping.size(), c.keys.size()) << c.name;
      EXPECT_EQ(renderKeys(sortedKeys(mapping)), expected) << c.name;
    }
  }
}

TEST(MappingKeyLess, EveryKeyOfAWorkedOrderBeforeEveryLaterOne) {
  Texts T;
  for (const OrderCase& c : orderCases(T)) {
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      for (std::size_t j = i + 1; j < c.keys.size(); ++j) {
        EXPECT_TRUE(mappingKeyLess(c.keys[i], c.keys[j]))
            << c.name << ": " << render(c.keys[i]) << " before "
            << render(c.keys[j]);
        EXPECT_FALSE(mappingKeyLess(c.keys[j], c.keys[i]))
            << c.name << ": " << render(c.keys[j]) << " not before "
            << render(c.keys[i]);
      }
    }
  }
}

TEST(MappingKeyLess, TextPairsInOrder) {
  Texts T;
  // Each row: the first text goes before the second, and not the other way.
  const std::pair<std::string, std::string> cases[] = {
      // A run of nineteen nines wraps to a negative value.
      {testsupport::joined({"x", std::string(19, '9')}), "x1"},
      // 2^63 wraps to the smallest signed value; 2^63 - 1 does not wrap.
      {"x9223372036854775808", "x1"},
      {"x1", "x9223372036854775807"},
      // A nonzero digit before the difference seeds both runs with 1.
      {"x11", "x100"},
      // With 1 and not another seed: 1100 against 1684 (0, then U+0660 as
      // 1584), where a seed of 2 would give 2100 against 1784.
      {"x1100", "x10\u0660"},
      // A letter, or a number that is no decimal digit, ends the walk back.
      {"x1é00", "x1é1"},
      {"x1²00", "x1²1"},
      // Digits of other scripts seed too, their zeros included; only U+0030
      // is the "0" that stays out of the seed.
      {"x١1", "x١00"},
      {"x٠1", "x٠00"},
      // Zeros before the difference are walked over to what precedes them.
      {"é000", "é01"},
      {"x١01", "x١000"},
      // The digit of another script that seeds the run may open the text,
      // or end in the byte 0x80 (U+1040, E1 81 80), which is no ASCII.
      {"١01", "١000"},
      {"x\u10401", "x\u104000"},
      {"x0000", "x01"},
      {"x1001", "x10000"},
      // A digit of another script counts as its code point minus 48: U+0662
      // as 1586, U+FF11 as 65249, U+1D7D8 as 120744.
      {"x1000", "x٢"},
      {"x٢", "x2000"},
      {"x65248", "x１"},
      {"x１", "x65250"},
      {"x120743", "x𝟘"},
      {"x𝟘", "x120745"},
      // Digits before letters, other code points before digits.
      {"x١", "xa"},
      {"x€", "x0"},
      {"x_", "x€"},
      // Invalid UTF-8: each byte is U+FFFD, a symbol after € and before
      // every letter.
      {"x€", "x\xFF"},
      {"x\xFF", "x\xEF\xBF\xBF"},
      {"x\xFF", "xa"},
      {"\xC3"
       "a",
       "\xC3\xA9"},
      {"\xEF\xBF\xBD"
       "a",
       "\xC3"
       "b"},
      {"~", "\xC0\xAF"},
      // A sequence cut short across the eighth byte.
      {"abcdefg\xC3"
       "a",
       "abcdefg\xC3\xA9"},
      {"\xEF\xBF\xBD", "\xE2\x82"},
      {"x\xEF\xBF\xBD\xEF\xBF\xBD", "x\xED\xA0\x80"},
      // Eight NUL bytes are eight code points too, compared like the others.
      {std::string(8, '\0') + "b", "abcdefgha"},
      // Prefixes first.
      {"", "a"},
      {"x", "x0"},
  };
  for (const auto& [first, second] : cases) {
    EXPECT_TRUE(mappingKeyLess(T(first), T(second)))
        << render(T(first)) << " before " << render(T(second));
    EXPECT_FALSE(mappingKeyLess(T(second), T(first)))
        << render(T(second)) << " not before " << render(T(first));
  }
}

// Texts long enough to lie out of line, made against a page that may not
// be read: the comparison must read no byte before a text or past its end,
// while it compares eight bytes at a time, decodes a sequence that the text
// cuts short, or walks back over the digits before a difference. Each row:
// the first text goes before the second.
TEST(MappingKeyLess, ReadsNoByteOutsideTheTexts) {
  const std::pair<std::string, std::string> cases[] = {
      // One a prefix of the other, around the eight-byte steps.
      {"abcdefghijklmno", "abcdefghijklmnop"},
      {"abcdefghijklmnop", "abcdefghijklmnopq"},
      {"abcdefghijklmnopqrstuvw", "abcdefghijklmnopqrstuvwx"},
      {"abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwxy"},
      // The first difference at the last byte, or on either side of the
      // first eight.
      {"abcdefghijklmnoA", "abcdefghijklmnoa"},
      {"abcdefgAijklmnopq", "abcdefgaijklmnop"},
      {"abcdefghAjklmnop", "abcdefghajklmnopq"},
      {"abcdefg\xC3\xA8ijklmnop", "abcdefg\xC3\xA9ijklmnop"},
      // A sequence cut short by the end of the text.
      {"abcdefghijklmn\xE2\x82\xAC", "abcdefghijklmn\xE2\x82"},
      {"abcdefghijklmn\xC3", "abcdefghijklmn\xC3\xA9"},
      // Digits back to the start of the text, ASCII or not.
      {"000000000000000", "000000000000001"},
      {"100000000000000", "100000000000001"},
      {"١0000000000000", "١0000000000001"},
      {"abcdefghijklmn9", "abcdefghijklmn10"},
  };
  using Edge = testsupport::EdgeMemory::Edge;
  for (Edge edge : {Edge::beforeStart, Edge::afterEnd}) {
    testsupport::EdgeMemory memory(edge);
    for (const auto& [first, second] : cases) {
      DocValue a = DocValue::textIn(memory, first);
      DocValue b = DocValue::textIn(memory, second);
      EXPECT_TRUE(mappingKeyLess(a, b)) << render(a) << " before " << render(b);
      EXPECT_FALSE(mappingKeyLess(b, a))
          << render(b) << " not before " << render(a);
      EXPECT_FALSE(mappingKeyLess(a, a)) << render(a);
      TreeMaker make;
      DocMapping& mapping = make.map().mapping();
      mapping.set(make.memory(), b, Null());
      mapping.set(make.memory(), a, Null());
      EXPECT_EQ(renderKeys(sortedKeys(mapping)), render(a) + ", " + render(b));
    }
  }
}

TEST(MappingKeyLess, KeysItDoesNotTellApart) {
  Texts T;
  const std::pair<DocValue, DocValue> cases[] = {
      {F(kNan), I(1)},
      {F(kNan), F(kNan)},
      {F(kNan), B(false)},
      {F(kNan), U(18446744073709551615u)},
      {F(kNan), F(kInf)},
      {F(0.0), F(-0.0)},
      {F(1.5), F(1.5)},
      {I(7), I(7)},
      {B(true), B(true)},
      {Null(), Null()},
      {T(""), T("")},
      {T("a1"), T("a1")},
      // Different bytes, same code points: every invalid byte is U+FFFD.
      {T("x\xFF"), T("x\xEF\xBF\xBD")},
      {T("\xC0\xAF"), T("\xEF\xBF\xBD\xEF\xBF\xBD")},
      {T("a\xE2\x82"), T("a\xEF\xBF\xBD\xEF\xBF\xBD")},
      {T("\xF4\x90\x80\x80"), T(std::string(4, '\xFF'))},
      {T("\xE0\x80\xAF"), T(std::string(3, '\xFF'))},
      {T("\xF0\x80\x80\xAF"), T(std::string(4, '\xFF'))},
  };
  for (const auto& [a, b] : cases) {
    EXPECT_FALSE(mappingKeyLess(a, b)) << render(a) << " vs " << render(b);
    EXPECT_FALSE(mappingKeyLess(b, a)) << render(b) << " vs " << render(a);
  }
}

// No collection is ever a key of a document that was read; a mapping made
// by hand may still have one, and it goes after every scalar key, in the
// sort as in the comparison, with nothing between collections.
TEST(MappingKeyLess, CollectionsGoAfterEveryScalarKey) {
  Texts T;
  const DocValue collections[] = {T.make.seq({I(1)}), T.make.map()};
  for (const DocValue& collection : collections) {
    for (const DocValue& scalar :
         {Null(), B(false), I(-1), U(18446744073709551615u), F(kInf), F(kNan),
          T(""), T("\xF4\x8F\xBF\xBF")}) {
      EXPECT_TRUE(mappingKeyLess(scalar, collection))
          << render(scalar) << " before " << render(collection);
      EXPECT_FALSE(mappingKeyLess(collection, scalar))
          << render(collection) << " not before " << render(scalar);
    }
  }
  EXPECT_FALSE(mappingKeyLess(collections[0], collections[1]));
  EXPECT_FALSE(mappingKeyLess(collections[1], collections[0]));

  DocMapping& mapping = T.newMapping();
  for (const DocValue& key :
       {collections[0], T("b"), I(1), collections[1], Null(), T("a")}) {
    mapping.set(T.make.memory(), key, Null());
  }
  std::vector<const DocValue*> keys = sortedKeys(mapping);
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(
      renderKeys(std::vector<const DocValue*>(keys.begin(), keys.begin() + 4)),
      "1, null, \"a\", \"b\"");
  EXPECT_EQ(keys[4]->kind(), Kind::sequence);
  EXPECT_EQ(keys[5]->kind(), Kind::mapping);
}

TEST(MappingKeyLess, NanKeysStillRankBeforeNullAndTexts) {
  Texts T;
  EXPECT_TRUE(mappingKeyLess(F(kNan), Null()));
  EXPECT_TRUE(mappingKeyLess(F(kNan), T("")));
  EXPECT_FALSE(mappingKeyLess(Null(), F(kNan)));
}

TEST(MappingKeyLess, TextsCanFormACycle) {
  Texts T;
  EXPECT_TRUE(mappingKeyLess(T("1a"), T("91")));
  EXPECT_TRUE(mappingKeyLess(T("91"), T("199")));
  EXPECT_TRUE(mappingKeyLess(T("199"), T("1a")));
}

// Keys on which the order is not consistent: short texts of digits (ASCII
// and Arabic-Indic) and letters, which form cycles such as 1a, 91, 199, and
// numbers with many NaNs among them.
DocMapping& inconsistentMapping(Texts& T, std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  const std::string_view pieces[] = {"0", "1", "9", "a", "٠", "١", "_"};
  DocMapping& mapping = T.newMapping();
  while (mapping.size() < size) {
    std::uniform_int_distribution<int> pick(0, 9);
    int what = pick(random);
    if (what < 1) {
      mapping.set(T.make.memory(), F(kNan), Null());
    } else if (what < 3) {
      mapping.set(T.make.memory(), I(pick(random) - 5), Null());
    } else if (what < 4) {
      mapping.set(T.make.memory(), F(pick(random) * 0.5), Null());
    } else {
      std::string text;
      int length = 1 + pick(random) % 6;
      for (int i = 0; i < length; ++i) {
        text += pieces[pick(random) % std::size(pieces)];
      }
      mapping.set(T.make.memory(), T(text), Null());
    }
  }
  return mapping;
}

TEST(SortMappingKeys, InconsistentOrdersGiveAPermutation) {
  for (std::size_t size :
       {1, 2, 3, 15, 16, 17, 31, 33, 100, 1000, 4097, 9000}) {
    for (unsigned seed : {1u, 2u, 3u}) {
      Texts T;
      const DocMapping& mapping = inconsistentMapping(T, size, seed);
      // sortedKeys checks the permutation.
      EXPECT_EQ(sortedKeys(mapping).size(), size) << size << "/" << seed;
    }
  }
  Texts T;
  DocMapping& cycle = T.newMapping();
  for (const char* text : {"1a", "91", "199"}) {
    cycle.set(T.make.memory(), T(text), Null());
  }
  EXPECT_EQ(sortedKeys(cycle).size(), 3u);
}

// Keys on which the order is consistent: numbers of every kind without NaN,
// null, and texts without digits, whose characters compare one by one.
TEST(SortMappingKeys, LargeConsistentSetsComeOutSorted) {
  for (std::size_t size : {17, 100, 10000}) {
    std::mt19937 random(static_cast<unsigned>(size));
    std::uniform_int_distribution<std::int64_t> number(-1000, 1000);
    using namespace std::string_view_literals;
    const std::string_view pieces[] = {"a"sv,    "B"sv, "_"sv,  "-"sv,   "é"sv,
                                       "\xFF"sv, "z"sv, "\0"sv, "\xC3"sv};
    Texts T;
    DocMapping& mapping = T.newMapping();
    mapping.set(T.make.memory(), Null(), Null());
    while (mapping.size() < size) {
      switch (number(random) & 3) {
        case 0:
          mapping.set(T.make.memory(), I(number(random)), Null());
          break;
        case 1:
          mapping.set(T.make.memory(),
                      F(static_cast<double>(number(random)) / 4), Null());
          break;
        case 2:
          mapping.set(T.make.memory(),
                      U(18446744073709551615u - (number(random) & 0xFF)),
                      Null());
          break;
        default: {
          std::string text;
          for (int i = number(random) & 15; i > 0; --i) {
            text += pieces[static_cast<std::size_t>(number(random) & 0xFF) %
                           std::size(pieces)];
          }
          mapping.set(T.make.memory(), T(text), Null());
        }
      }
    }
    std::vector<const DocValue*> keys = sortedKeys(mapping);
    ASSERT_EQ(keys.size(), size);
    for (std::size_t i = 1; i < keys.size(); ++i) {
      EXPECT_FALSE(mappingKeyLess(*keys[i], *keys[i - 1]))
          << render(*keys[i - 1]) << " written before " << render(*keys[i]);
    }
  }
}

// A sorter that goes from mapping to mapping keeps its buffers; each mapping
// must still come out as a sorter of its own would write it, also where the
// one before had the same keys, or keys that differ only past the first
// eight bytes, in their gathering order, or in the kind of one key.
TEST(KeySorter, EveryMappingComesOutAsAFreshSortWouldWriteIt) {
  Texts T;
  auto mapping = [&](std::vector<DocValue> keys) {
    DocMapping& m = T.newMapping();
    for (const DocValue& key : keys) {
      m.set(T.make.memory(), key, Null());
    }
    return &m;
  };
  const std::vector<const DocMapping*> mappings = {
      mapping({T("title"), T("id"), T("name"), T("values")}),
      mapping({T("title"), T("id"), T("name"), T("values")}),
      mapping({T("id"), T("title"), T("name"), T("values")}),
      mapping({T("title"), T("id"), T("name"), T("valuez")}),
      mapping({T("section_0002"), T("section_0001"), T("section_0010")}),
      mapping({T("section_0011"), T("section_0001"), T("section_0010")}),
      mapping({T("section_0002"), T("section_0001"), T("section_0010")}),
      mapping({T("b"), T("a")}),
      mapping({T("b"), I(1)}),
      mapping({T("b"), T("1")}),
      mapping({T("b"), T("a")}),
      mapping({T("b"), T.make.seq(), Null()}),
      mapping({T("b"), T("a")}),
      mapping({T("x10"), T("x9"), T("é"), T("e")}),
      mapping({T("x10"), T("x9"), T("é"), T("e")}),
  };
  KeySorter sorter;
  for (int round = 0; round < 2; ++round) {
    for (const DocMapping* m : mappings) {
      std::vector<const DocPair*> got = {nullptr};  // appended after this
      sorter.appendSorted(*m, got);
      got.erase(got.begin());
      std::vector<const DocPair*> expected = sortMappingKeys(*m);
      std::vector<const DocValue*> gotKeys;
      std::vector<const DocValue*> expectedKeys;
      for (std::size_t i = 0; i < got.size(); ++i) {
        gotKeys.push_back(&got[i]->key);
      }
      for (const DocPair* pair : expected) {
        expectedKeys.push_back(&pair->key);
      }
      EXPECT_EQ(got, expected)
          << renderKeys(gotKeys) << " against " << renderKeys(expectedKeys);
    }
  }
}

}  // namespace
}  // namespace settingsdoc
