#include "settingsdoc/writing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "setlocale.h"
#include "settingsdoc/keyorder.h"
#include "settingsdoc/reading.h"
#include "support/allocationlimit.h"
#include "support/joined.h"
#include "support/render.h"
#include "support/treemaker.h"
#include "support/written.h"

namespace settingsdoc {
namespace {

DocValue integer(std::int64_t i) { return DocValue(i); }

using testsupport::TreeMaker;
using testsupport::written;
using testsupport::writtenUnderK;

TEST(WriteSettingsDocument, WorkedExample) {
  TreeMaker make;
  make.set("name", make.text("demo"));
  make.set("settings",
           make.map({{make.text("locale"), make.text("zh_CN")},
                     {make.text("volume"), DocValue(0.75)},
                     {make.text("scale"), DocValue(1.0)},
                     {make.text("limit"), integer(100)},
                     {make.text("muted"), DocValue(false)},
                     {make.text("answer"), make.text("yes")},
                     {make.text("empty"), make.text("")},
                     {make.text("none"), DocValue()},
                     {make.text("paths"),
                      make.seq({make.text("a b"), make.text("- c")})},
                     {make.text("extra"), make.map()},
                     {make.text("items"), make.seq()},
                     {make.text("notes"), make.text("one\ntwo")}}));

  EXPECT_EQ(written(make.root),
            "name: demo\n"
            "settings:\n"
            "  answer: \"yes\"\n"
            "  empty: \"\"\n"
            "  extra: {}\n"
            "  items: []\n"
            "  limit: 100\n"
            "  locale: zh_CN\n"
            "  muted: false\n"
            "  none: null\n"
            "  notes: |-\n"
            "    one\n"
            "    two\n"
            "  paths:\n"
            "  - a b\n"
            "  - '- c'\n"
            "  scale: 1\n"
            "  volume: 0.75\n");
}

TEST(WriteSettingsDocument, EmptyRootIsAnEmptyFlowMapping) {
  EXPECT_EQ(written(RootMapping{}), "{}\n");
}

TEST(WriteSettingsDocument, KeptLiteralBlockAtTheEndGetsNoDocumentEndLine) {
  TreeMaker make;
  make.set("a", integer(1));
  make.set("z", make.text("last\n\n\n"));
  EXPECT_EQ(written(make.root), "a: 1\nz: |+\n  last\n\n\n");
}

TEST(WriteSettingsDocument, KeysOfEveryKind) {
  TreeMaker make;
  // Only as a key would "<<" read back as a merge key: as a value or an
  // item it stays plain.
  make.set("<<", make.map({{make.text("<<"), integer(2)},
                           {make.text("x"), make.text("<<")},
                           {make.text("z"), make.seq({make.text("<<")})}}));
  EXPECT_EQ(written(make.root),
            "\"<<\":\n  \"<<\": 2\n  x: <<\n  z:\n  - <<\n");

  auto text = [&](std::string_view s) { return make.text(s); };
  const std::pair<DocValue, std::string_view> keys[] = {
      {integer(-3), "-3: v\n"},
      {DocValue(std::uint64_t{18446744073709551615u}),
       "18446744073709551615: v\n"},
      {DocValue(1.5), "1.5: v\n"},
      {DocValue(true), "true: v\n"},
      {DocValue(), "null: v\n"},
      {text("123"), "\"123\": v\n"},
      {text("a: b"), "'a: b': v\n"},
      {text("\xFF"), "!!binary /w==: v\n"},
  };
  for (const auto& [key, form] : keys) {
    TreeMaker m;
    m.set(key.kind() == Kind::text ? m.text(key.text()) : key, m.text("v"));
    EXPECT_EQ(written(m.root), form);
  }
}

TEST(WriteSettingsDocument, LongAndMultilineKeysAreExplicit) {
  TreeMaker make;
  make.set(std::string(128, 'a'), integer(1));
  make.set(std::string(129, 'b'), integer(2));
  make.set("c\nd", make.seq({integer(3)}));
  EXPECT_EQ(written(make.root), std::string(128, 'a') + ": 1\n? " +
                                    std::string(129, 'b') +
                                    "\n: 2\n? |-\n  c\n  d\n: - 3\n");
}

std::string words(int count) {
  std::string s = "word0";
  for (int i = 1; i < count; ++i) {
    s += " word" + std::to_string(i);
  }
  return s;
}

TEST(WriteSettingsDocument, LongTextsWithSpacesAreFoldedAfterColumn80) {
  // Each line passes column 80 inside word12; the space after it breaks.
  EXPECT_EQ(writtenUnderK(words(20)),
            "k: word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 "
            "word10 word11 word12\n"
            "  word13 word14 word15 word16 word17 word18 word19\n");
  EXPECT_EQ(writtenUnderK("- " + words(20)),
            "k: '- word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 "
            "word10 word11 word12\n"
            "  word13 word14 word15 word16 word17 word18 word19'\n");
  EXPECT_EQ(writtenUnderK("\t" + words(20)),
            "k: \"\\tword0 word1 word2 word3 word4 word5 word6 word7 word8 "
            "word9 word10 word11 word12\n"
            "  word13 word14 word15 word16 word17 word18 word19\"\n");

  const std::string unbroken(200, 'x');
  EXPECT_EQ(writtenUnderK(unbroken), "k: " + unbroken + "\n");

  // A simple key is never folded, however far it runs.
  TreeMaker make;
  std::string key = words(18);
  ASSERT_LE(key.size(), 128u);
  make.set(key, integer(1));
  EXPECT_EQ(written(make.root), key + ": 1\n");
}

TEST(WriteSettingsDocument, NestedLayout) {
  TreeMaker make;
  DocValue list = make.seq({
      make.seq({integer(1), integer(2)}),
      make.map({{make.text("a"), integer(1)},
                {make.text("b"), make.seq({make.text("x")})}}),
      make.map(),
      make.seq(),
      make.text("l1\nl2"),
      make.seq({make.seq({make.text("deep")}), make.text("z")}),
  });
  make.set("outer", make.map({{make.text("inner"),
                               make.map({{make.text("leaf"), make.text("v")}})},
                              {make.text("list"), list}}));
  EXPECT_EQ(written(make.root),
            "outer:\n"
            "  inner:\n"
            "    leaf: v\n"
            "  list:\n"
            "  - - 1\n"
            "    - 2\n"
            "  - a: 1\n"
            "    b:\n"
            "    - x\n"
            "  - {}\n"
            "  - []\n"
            "  - |-\n"
            "    l1\n"
            "    l2\n"
            "  - - - deep\n"
            "    - z\n");
}

// Texts read from a document's characters are UTF-8 and written as texts;
// binary ones, short or long, hold any bytes and are checked again: they are
// read without the UTF-8 mark, and those whose bytes are not UTF-8 are
// written as binary again, with the Base64 they were read from, as keys of
// the root too.
TEST(WriteSettingsDocument, ReadTextsAreWrittenByTheBytesTheyHold) {
  const std::string document =
      "a: !!binary /w==\n"
      "b: !!binary //4gYmluYXJ5IGJ5dGVzLCAyMCs=\n"
      "c: !!binary aGVsbG8gYmluYXJ5IHdvcmxk\n"
      "d: \"a quoted text, long enough\"\n"
      "e: \"\\xE9t\\xE9\"\n"
      "f: !!binary gA==\n"
      "!!binary /w==: key\n";
  RootMapping root;
  ASSERT_FALSE(readSettingsDocument(document, root));
  EXPECT_EQ(written(root),
            "!!binary /w==: key\n"
            "a: !!binary /w==\n"
            "b: !!binary //4gYmluYXJ5IGJ5dGVzLCAyMCs=\n"
            "c: hello binary world\n"
            "d: a quoted text, long enough\n"
            "e: été\n"
            "f: !!binary gA==\n");

  const struct {
    std::string_view key;
    std::string_view bytes;
    bool knownUtf8;
  } cases[] = {
      {"a", "\xFF", false},
      {"b", "\xFF\xFE binary bytes, 20+", false},
      {"c", "hello binary world", false},
      {"d", "a quoted text, long enough", true},
      {"e", "\xC3\xA9t\xC3\xA9", true},
      {"f", "\x80", false},
  };
  for (const auto& c : cases) {
    const DocValue* value = root.mapping().find(c.key);
    ASSERT_NE(value, nullptr) << c.key;
    ASSERT_EQ(value->kind(), Kind::text) << c.key;
    EXPECT_EQ(value->text(), c.bytes) << c.key;
    EXPECT_EQ(value->isKnownUtf8(), c.knownUtf8) << c.key;
    EXPECT_FALSE(value->isKnownPlainSafe()) << c.key;
  }
  const DocValue& key = root.mapping().pairs().back().key;
  EXPECT_EQ(key.text(), "\xFF");
  EXPECT_FALSE(key.isKnownUtf8());

  // A copy of such a value, stored after reading, is written as binary too.
  DocValue* copied = root.mapping().find("b");
  root.mapping().set(root.memory(), DocValue::textIn(root.memory(), "z"),
                     *copied);
  EXPECT_TRUE(
      written(root).ends_with("z: !!binary //4gYmluYXJ5IGJ5dGVzLCAyMCs=\n"));
}

TEST(WriteSettingsDocument, KeysAreWrittenSorted) {
  TreeMaker make;
  for (std::string_view key : {"b", "a10", "a2", "B", "_x"}) {
    make.set(key, integer(0));
  }
  EXPECT_EQ(written(make.root), "_x: 0\nB: 0\na2: 0\na10: 0\nb: 0\n");
}

// Where two long texts part, shown briefly, so that a failure does not print
// megabytes.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) {
    ++at;
  }
  if (at == a.size() && at == b.size()) {
    return "none";
  }
  return "at byte " + std::to_string(at) + ": " +
         testing::PrintToString(a.substr(at, 20)) + " against " +
         testing::PrintToString(b.substr(at, 20));
}

TEST(WriteSettingsDocument, LargeAndSmallMappingsInTurnAreEachSorted) {
  // The writer sorts every mapping with the same working memory: a large
  // mapping (numbers and texts, given in reverse), a small one opened while
  // it is still being written, and small ones after it, whose keys must not
  // mix with the large one's.
  constexpr int kKeys = 1500;
  auto name = [](int i) {
    std::string digits = std::to_string(i);
    return testsupport::joined(
        {"k", std::string(4 - digits.size(), '0'), digits});
  };
  TreeMaker make;
  auto small = [&] {
    return make.map({{make.text("q"), integer(1)},
                     {integer(2), integer(2)},
                     {make.text("p"), integer(3)}});
  };
  DocValue large = make.map();
  for (int i = kKeys; i >= 1; --i) {
    large.mapping().set(make.memory(), make.text(name(i)),
                        i == kKeys / 2 ? small() : integer(i));
    large.mapping().set(make.memory(), integer(i), integer(-i));
  }
  make.set("c", small());
  make.set("b", large);
  make.set("a", small());

  std::string expected = "a:\n  2: 2\n  p: 3\n  q: 1\nb:\n";
  for (int i = 1; i <= kKeys; ++i) {
    expected += testsupport::joined(
        {"  ", std::to_string(i), ": ", std::to_string(-i), "\n"});
  }
  for (int i = 1; i <= kKeys; ++i) {
    expected += testsupport::joined({"  ", name(i), ":"});
    expected += i == kKeys / 2
                    ? "\n    2: 2\n    p: 3\n    q: 1\n"
                    : testsupport::joined({" ", std::to_string(i), "\n"});
  }
  expected += "c:\n  2: 2\n  p: 3\n  q: 1\n";
  EXPECT_EQ(firstDifference(written(make.root), expected), "none");
}

// {k: [{k: [ ... ]}]} and [[[ ... ]]], 10000 levels each.
TEST(WriteSettingsDocument, TenThousandLevelsDeep) {
  constexpr int kDepth = 10000;
  TreeMaker make;
  DocValue value = make.text("end");
  for (int level = kDepth; level > 1; --level) {
    if (level % 2 == 0) {
      value = make.seq({value});
    } else {
      value = make.map({{make.text("k"), value}});
    }
  }
  make.set("k", value);

  // Each mapping inside a sequence starts on the line of its "- " and each
  // sequence under a key stands at the key's column.
  std::string expected = "k:\n";
  for (int line = 0; line < kDepth / 2 - 1; ++line) {
    expected += std::string(2 * line, ' ') + "- k:\n";
  }
  expected += std::string(2 * (kDepth / 2 - 1), ' ') + "- end\n";
  EXPECT_EQ(firstDifference(written(make.root), expected), "none");

  TreeMaker sequenceMaker;
  DocValue sequences = sequenceMaker.text("end");
  for (int level = 1; level < kDepth; ++level) {
    sequences = sequenceMaker.seq({sequences});
  }
  sequenceMaker.set("k", sequences);
  std::string dashes;
  for (int level = 1; level < kDepth; ++level) {
    dashes += "- ";
  }
  EXPECT_EQ(
      firstDifference(written(sequenceMaker.root), "k:\n" + dashes + "end\n"),
      "none");
}

// What reading gives back for a written tree, made in memory: a float with
// a whole value below one million is written without a point and reads as
// an integer. Texts are copied with what is known of them.
DocValue normalised(const DocValue& value, std::pmr::memory_resource& memory) {
  if (value.kind() == Kind::floating) {
    double d = value.floating();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e6) {
      return integer(static_cast<std::int64_t>(d));
    }
    return value;
  }
  if (value.kind() == Kind::text) {
    if (value.isKnownPlainSafe()) {
      return DocValue::plainSafeTextIn(memory, value.text());
    }
    if (value.isKnownUtf8()) {
      return DocValue::utf8TextIn(memory, value.text());
    }
    return DocValue::textIn(memory, value.text());
  }
  if (const auto* s = value.ifSequence()) {
    DocValue out = DocValue::sequenceIn(memory, s->size());
    for (const DocValue& item : *s) {
      out.sequence().push_back(memory, normalised(item, memory));
    }
    return out;
  }
  if (const auto* m = value.ifMapping()) {
    DocValue out = DocValue::mappingIn(memory, m->size());
    for (const DocPair& pair : m->pairs()) {
      out.mapping().set(memory, normalised(pair.key, memory),
                        normalised(pair.value, memory));
    }
    return out;
  }
  return value;
}

// Reads text back, failing the test if it does not read.
RootMapping readBack(const std::string& text) {
  RootMapping root;
  Failure failure = readSettingsDocument(text, root);
  EXPECT_FALSE(failure) << failure.text << "\nin:\n" << text;
  return root;
}

// Random trees of every kind, with texts aimed at the quoting rules, made
// in the memory of a root.
struct TreeGenerator {
  std::mt19937_64 random{20240611};
  std::pmr::memory_resource* memory = nullptr;

  DocValue text(std::string_view s) { return DocValue::textIn(*memory, s); }

  std::size_t below(std::size_t n) { return random() % n; }

  std::string anyText() {
    static const std::string_view kTexts[] = {"",
                                              "~",
                                              "null",
                                              "Null",
                                              "yes",
                                              "No",
                                              "on",
                                              "true",
                                              "123",
                                              "-12",
                                              "0x1F",
                                              "0o17",
                                              "012",
                                              "1_000",
                                              "0.5",
                                              "1e3",
                                              ".inf",
                                              "-.inf",
                                              ".nan",
                                              "2001-12-14",
                                              "2001-12-14 21:59:43",
                                              "1:30",
                                              "190:20:30.15",
                                              "1:60",
                                              "zh_CN",
                                              "- c",
                                              "a: b",
                                              "a #b",
                                              " lead",
                                              "trail ",
                                              "---",
                                              "...",
                                              "#x",
                                              "&a",
                                              "*a",
                                              "!x",
                                              "|",
                                              ">",
                                              "'",
                                              "\"",
                                              "%",
                                              "@",
                                              "`",
                                              "?",
                                              "? x",
                                              ":",
                                              "-",
                                              "<<",
                                              "=",
                                              "a,b[c]{d}",
                                              "中文",
                                              "繁體中文",
                                              "é",
                                              "a\tb",
                                              "\t",
                                              "\r",
                                              "a\r\nb",
                                              "\x01\x02",
                                              "\x7F",
                                              "\u0085",
                                              "\u00A0",
                                              "\u2028",
                                              "a\u2029b",
                                              "a\u2028 b",
                                              "\uFEFF",
                                              "\U0001F600",
                                              "one\ntwo",
                                              "one\n",
                                              "one\n\n",
                                              "\n",
                                              "\n\n",
                                              " one\ntwo",
                                              "\none",
                                              "one \ntwo",
                                              "one\ntwo ",
                                              "one\n two",
                                              "a  b",
                                              "\xFF",
                                              "\xC3",
                                              "\xED\xA0\x80"};
    static const std::string_view kPieces[] = {
        "a", "Z", "中", " ",  "  ",   "\n",         "\t",     ":",
        "#", "-", "'",  "\"", "\\",   "0",          "9",      ".",
        "é", "!", "\r", "<<", "\xFF", "\U0001F600", "\u2028", "word "};
    switch (below(4)) {
      case 0:
        return std::string(kTexts[below(std::size(kTexts))]);
      case 1: {
        // Long enough to be folded, or a long run without spaces.
        std::string s;
        std::size_t words = 5 + below(40);
        for (std::size_t i = 0; i < words; ++i) {
          s += below(8) == 0 ? "\u4E2D\u6587 "
                             : "word" + std::to_string(i) + " ";
        }
        s.pop_back();
        return below(3) == 0 ? std::string(100 + below(100), 'x') : s;
      }
      default: {
        std::string s;
        std::size_t pieces = 1 + below(7);
        for (std::size_t i = 0; i < pieces; ++i) {
          s += kPieces[below(std::size(kPieces))];
        }
        return s;
      }
    }
  }

  double anyFloat() {
    static const double kFloats[] = {0.0,
                                     -0.0,
                                     1.0,
                                     0.75,
                                     1e6,
                                     123456.0,
                                     1e-5,
                                     999999.0,
                                     -999999.0,
                                     1e21,
                                     5e-324,
                                     1.7976931348623157e308,
                                     0.1,
                                     -2.5,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity()};
    if (below(2) == 0) {
      return kFloats[below(std::size(kFloats))];
    }
    return std::bit_cast<double>(static_cast<std::uint64_t>(random()));
  }

  // A key for a mapping below the root: any scalar kind, except NaN and
  // whole floats below one million, which would read back as other keys.
  DocValue anyKey() {
    switch (below(6)) {
      case 0:
        return integer(static_cast<std::int64_t>(random()) >> below(64));
      case 1:
        return DocValue(below(2) == 0);
      case 2:
        return DocValue();
      case 3: {
        double d = anyFloat();
        if (std::isnan(d) || (d == std::trunc(d) && std::fabs(d) < 1e6)) {
          d = 0.5;
        }
        return DocValue(d);
      }
      default:
        return text(anyText());
    }
  }

  DocValue anyScalar() {
    switch (below(7)) {
      case 0:
        return DocValue();
      case 1:
        return DocValue(below(2) == 0);
      case 2:
        return integer(static_cast<std::int64_t>(random()) >> below(64));
      case 3:
        return DocValue(std::uint64_t{9223372036854775808u} + below(1000));
      case 4:
        return DocValue(anyFloat());
      default:
        return text(anyText());
    }
  }

  DocValue anyValue(int depth) {
    std::size_t choice = below(depth > 0 ? 6 : 4);
    if (choice == 4) {
      DocValue s = DocValue::sequenceIn(*memory);
      std::size_t items = below(5);
      for (std::size_t i = 0; i < items; ++i) {
        s.sequence().push_back(*memory, anyValue(depth - 1));
      }
      return s;
    }
    if (choice == 5) {
      return anyMapping(depth - 1, false);
    }
    return anyScalar();
  }

  // Keys are only kept while their written order stays consistent: a set of
  // texts such as 1a, 91 and 199 has no fixed order, so it would not be
  // written the same way twice. Each pair is tried on a new mapping of the
  // pairs kept so far and the new one; a mapping not kept stays unused in
  // the memory.
  DocValue anyMapping(int depth, bool textKeys) {
    DocValue m = DocValue::mappingIn(*memory);
    std::size_t pairs = below(6);
    for (std::size_t i = 0; i < pairs; ++i) {
      DocValue key = textKeys ? text(anyText()) : anyKey();
      DocValue value = anyValue(depth);
      DocValue tried = DocValue::mappingIn(*memory, m.mapping().size() + 1);
      for (const DocPair& pair : m.mapping().pairs()) {
        tried.mapping().set(*memory, pair.key, pair.value);
      }
      tried.mapping().set(*memory, key, value);
      if (hasConsistentOrder(tried.mapping())) {
        m = tried;
      }
    }
    return m;
  }

  // A root made by anyMapping in maker's memory.
  void anyRoot(testsupport::TreeMaker& maker, int depth) {
    memory = &maker.memory();
    DocValue m = anyMapping(depth, true);
    for (const DocPair& pair : m.mapping().pairs()) {
      maker.set(pair.key, pair.value);
    }
  }

  static bool hasConsistentOrder(const DocMapping& m) {
    std::vector<const DocPair*> order = sortMappingKeys(m);
    for (std::size_t i = 0; i < order.size(); ++i) {
      for (std::size_t j = i + 1; j < order.size(); ++j) {
        if (mappingKeyLess(order[j]->key, order[i]->key) ||
            !mappingKeyLess(order[i]->key, order[j]->key)) {
          return false;
        }
      }
    }
    return true;
  }
};

// How deeply collections nest in root, counting root as 1; found without
// recursion, since corpus documents nest 10000 deep.
std::size_t nestingOf(const RootMapping& root) {
  std::vector<std::pair<const DocValue*, std::size_t>> pending;
  for (const DocPair& pair : root.mapping().pairs()) {
    pending.push_back({&pair.value, 2});
  }
  std::size_t deepest = 1;
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (const auto* s = value->ifSequence()) {
      deepest = std::max(deepest, depth);
      for (const DocValue& item : *s) {
        pending.push_back({&item, depth + 1});
      }
    } else if (const auto* m = value->ifMapping()) {
      deepest = std::max(deepest, depth);
      for (const DocPair& pair : m->pairs()) {
        pending.push_back({&pair.value, depth + 1});
      }
    }
  }
  return deepest;
}

// Writing, reading back and writing again: the same tree (up to the kinds
// that the rules change) and the same bytes. The trees are compared through
// their rendering, which recurses, so only where they nest modestly. A
// negative zero is written "-0" and reads back as the integer 0, written "0":
// the second text is the one of the tree as it reads back.
void expectRoundTrip(const RootMapping& tree, const std::string& label) {
  Result<std::string> first = writeSettingsDocument(tree);
  ASSERT_FALSE(first.failure) << label << ": " << first.failure.text;
  RootMapping again = readBack(first.value);
  std::string expectedSecond = first.value;
  if (nestingOf(tree) <= 100) {
    TreeMaker expected;
    for (const DocPair& pair : tree.mapping().pairs()) {
      expected.set(normalised(pair.key, expected.memory()),
                   normalised(pair.value, expected.memory()));
    }
    EXPECT_EQ(testsupport::render(again), testsupport::render(expected.root))
        << label << ", written as:\n"
        << first.value.substr(0, 2000);
    expectedSecond = writeSettingsDocument(expected.root).value;
  }
  Result<std::string> second = writeSettingsDocument(again);
  EXPECT_TRUE(second.value == expectedSecond)
      << label << ", first written as:\n"
      << first.value.substr(0, 2000) << "\nthen as:\n"
      << second.value.substr(0, 2000);
}

// Writes root (expecting a text of expectedSize) with each of the writing's
// allocations refused in turn: each refusal must end the writing with the
// out-of-memory failure and no text, and the run with no refusal must give
// whole. Returns how many allocations the writing asked for. The
// allocations are those of operator new, or with Limit = MallocLimit those
// of malloc and its kin.
template <typename Limit = testsupport::AllocationLimit>
std::size_t expectEachRefusalFails(const RootMapping& root,
                                   const std::string& whole,
                                   std::size_t expectedSize) {
  return testsupport::sweepRefusals<Limit>(
      [&] { return writeSettingsDocument(root, expectedSize); },
      [&](const Result<std::string>& result, bool refused) {
        if (refused) {
          EXPECT_EQ(result.failure.text, "yaml: out of memory");
          EXPECT_EQ(result.value, "");
        } else {
          EXPECT_FALSE(result.failure) << result.failure.text;
          EXPECT_TRUE(result.value == whole);
        }
      });
}

// Memory that runs out ends the writing with its failure wherever it runs
// out: in the walk, in the key sorter, in the emitter's write handler (whose
// caller is LibYAML, not the writer) or in joining the text; nothing is
// thrown. The text is larger than the writer's first output block, so that
// the write handler too has to ask for memory.
TEST(WriteSettingsDocument, EveryRefusedAllocationIsAFailure) {
  TreeMaker make;
  DocValue nested = make.map();
  for (int i = 0; i < 400; ++i) {
    nested.mapping().set(make.memory(), make.text("entry " + std::to_string(i)),
                         make.text("a text longer than a value kept inline " +
                                   std::to_string(i)));
  }
  make.set("nested", nested);
  make.set("items", make.seq({DocValue(0.1), make.text("\xff\xfe binary"),
                              make.text("two\nlines")}));
  const std::string whole = written(make.root);
  ASSERT_GT(whole.size(), 16u * 1024);

  std::size_t requests = expectEachRefusalFails(make.root, whole, 0);
  EXPECT_GT(requests, 5u);
}

// A root read from a file, its locale set as the tool sets it and written
// with the file's size as the expected size, fails the same way wherever
// memory runs out while it is written.
TEST(WriteSettingsDocument, EveryRefusedAllocationOfAReadRootIsAFailure) {
  std::string content = "settings: {volume: 1}\n";
  for (int i = 0; i < 200; ++i) {
    content += "entry" + std::to_string(i) +
               ": {text: a text longer than a value kept inline, n: [1, 2]}\n";
  }
  RootMapping root;
  ASSERT_FALSE(readSettingsDocument(content, root));
  setLocale(root, "zh_CN");
  const std::string whole = written(root);
  ASSERT_NE(whole.find("  locale: zh_CN\n"), std::string::npos);

  std::size_t requests = expectEachRefusalFails(root, whole, content.size());
  EXPECT_GT(requests, 5u);
}

// The expected size only sizes the text's buffer: none, one far too short,
// one just short, the exact one, one far too long and one beyond any string
// all give the same text.
TEST(WriteSettingsDocument, AnyExpectedSizeGivesTheSameText) {
  TreeMaker make;
  for (int i = 0; i < 300; ++i) {
    make.set("key " + std::to_string(i),
             make.text(std::string(300, static_cast<char>('a' + i % 26))));
  }
  const RootMapping& root = make.root;
  const std::string whole = written(root);
  ASSERT_GT(whole.size(), 64u * 1024);
  for (std::size_t expected :
       {std::size_t{1}, whole.size() / 3, whole.size() - 1, whole.size(),
        whole.size() * 4, std::numeric_limits<std::size_t>::max()}) {
    Result<std::string> result = writeSettingsDocument(root, expected);
    EXPECT_FALSE(result.failure) << expected << ": " << result.failure.text;
    EXPECT_TRUE(result.value == whole) << expected;
  }
}

// With the text's buffer reserved from an expected size, too, every refused
// allocation is a failure, the reserve's own among them.
TEST(WriteSettingsDocument,
     EveryRefusedAllocationWithAnExpectedSizeIsAFailure) {
  TreeMaker make;
  DocValue items = make.seq();
  for (int i = 0; i < 50; ++i) {
    items.sequence().push_back(make.memory(),
                               make.text("item " + std::to_string(i)));
  }
  make.set("items", items);
  make.set("locale", make.text("zh_CN"));
  const std::string whole = written(make.root);

  std::size_t requests = expectEachRefusalFails(make.root, whole, whole.size());
  EXPECT_GT(requests, 1u);
}

// LibYAML's allocations and the writer's copies of the texts it hands over
// come from malloc: wherever one of them, or one of operator new, is
// refused, the writing ends with the out-of-memory failure and no text. The
// tree has what makes LibYAML allocate as it writes: binary values (a copy
// of the tag and of the text for each), texts (copied by the writer) and
// collections nested more deeply than LibYAML's stacks start out.
TEST(WriteSettingsDocument, EveryRefusedMallocIsAFailure) {
  if (!testsupport::MallocLimit::isAvailable()) {
    GTEST_SKIP() << "this build does not route malloc through the tests";
  }
  TreeMaker make;
  DocValue value = make.text("deepest");
  for (int level = 0; level < 40; ++level) {
    value =
        level % 2 == 0
            ? make.seq({value, make.text("\xFF binary")})
            : make.map({{make.text("k"), value}, {integer(level), DocValue()}});
  }
  make.set("nested", value);
  make.set("long binary", make.text(std::string(60, '\xFE')));
  make.set("text", make.text("a text longer than a value kept inline"));
  const std::string whole = written(make.root);
  ASSERT_NE(whole.find("!!binary |\n"), std::string::npos) << whole;

  std::size_t requests =
      expectEachRefusalFails<testsupport::MallocLimit>(make.root, whole, 0);
  EXPECT_GT(requests, 20u);
}

// An expected size is taken at its word while it and half of it again stay
// within what a string can hold, up to max_size() / 3 * 2: the reserve of
// the largest is asked for, and memory that cannot give it (none here gives
// a block of 1 GiB) fails the writing like any other allocation. One byte
// more is no estimate at all, and the text comes out as without one.
TEST(WriteSettingsDocument, AnExpectedSizeIsTakenUpToWhatAStringCanHold) {
  TreeMaker make;
  make.set("locale", make.text("zh_CN"));
  const std::size_t largestTaken = std::string().max_size() / 3 * 2;
  const struct {
    std::size_t expected;
    std::string_view failure;
  } cases[] = {
      {largestTaken, "yaml: out of memory"},
      {largestTaken + 1, ""},
  };
  for (const auto& c : cases) {
    Result<std::string> result;
    {
      testsupport::AllocationLimit limit(SIZE_MAX, std::size_t{1} << 30);
      result = writeSettingsDocument(make.root, c.expected);
    }
    EXPECT_EQ(result.failure.text, c.failure) << c.expected;
    EXPECT_EQ(result.value, c.failure.empty() ? "locale: zh_CN\n" : "")
        << c.expected;
  }
}

// A text of some MiB cannot be held when no block of 512 KiB can be had,
// while the tree's own needs stay small: the writing fails when the text
// outgrows what it holds, in the emitter's write handler.
TEST(WriteSettingsDocument, ATextTooLargeForTheMemoryIsAFailure) {
  TreeMaker make;
  for (int i = 0; i < 2000; ++i) {
    make.set("key " + std::to_string(i), make.text(std::string(2000, 'v')));
  }
  Result<std::string> result;
  std::size_t refusals = 0;
  {
    testsupport::AllocationLimit limit(SIZE_MAX, 512 * 1024);
    result = writeSettingsDocument(make.root);
    refusals = limit.refusals();
  }
  EXPECT_EQ(refusals, 1u);
  EXPECT_EQ(result.failure.text, "yaml: out of memory");
  EXPECT_EQ(result.value, "");
}

TEST(WriteSettingsDocument, GeneratedTreesReadBackAndWriteAlike) {
  TreeGenerator generator;
  for (int i = 0; i < 400; ++i) {
    TreeMaker tree;
    generator.anyRoot(tree, 4);
    expectRoundTrip(tree.root, "tree " + std::to_string(i));
    if (HasFailure()) {
      break;
    }
  }
}

// Documents whose values take many blocks of their memory, with their root
// pairs read in the order written, against it, and interleaved; with a key
// given twice, merges into the root and aliases of values in earlier pairs,
// read as the tool reads them and given a locale in "settings" after
// reading: each is written with the locale and reads back as it was.
TEST(WriteSettingsDocument, ReadDocumentsOfManyBlocksWriteAsTheyRead) {
  auto pairText = [](const std::string& key, int i) {
    std::string n = std::to_string(i);
    return key + ":\n  title: a title too long to be kept inline " + n +
           "\n  list: [alpha, bravo, " + n + ", {deep: [charlie " + n + "]}]\n";
  };
  // "settings" has no locale yet: it grows when the locale is set.
  std::string inOrder = "settings: {volume: 0.5}\n";
  std::string reversed = inOrder;
  std::string interleaved = inOrder;
  // The second value of "zzz", written last, lies among the blocks of
  // pairs written long before it.
  std::string twice = pairText("zzz", 1);
  for (int i = 0; i < 600; ++i) {
    inOrder += pairText("entry" + std::to_string(i), i);
    reversed += pairText("entry" + std::to_string(599 - i), i);
    interleaved += pairText(testsupport::joined({"b", std::to_string(i)}), i);
    interleaved += pairText(testsupport::joined({"a", std::to_string(i)}), i);
    twice += pairText("entry" + std::to_string(i), i);
    if (i == 300) {
      twice += pairText("zzz", 2);
    }
  }
  std::string merged = "first: &first {one: 1, two: a text of some length}\n" +
                       inOrder + "<<: [*first, {three: 3}]\n";
  std::string aliased = "base: &base " + pairText("x", 0).substr(2) + inOrder +
                        "copy: *base\nsettings_copy: &s {locale: x}\n";
  const std::pair<std::string, const std::string*> cases[] = {
      {"in order", &inOrder},        {"reversed", &reversed},
      {"interleaved", &interleaved}, {"a key twice", &twice},
      {"merged", &merged},           {"aliased", &aliased}};
  for (const auto& [label, content] : cases) {
    RootMapping root(content->size());
    ASSERT_FALSE(readSettingsDocument(*content, root)) << label;
    setLocale(root, "zh_TW");
    Result<std::string> text = writeSettingsDocument(root, content->size());
    ASSERT_FALSE(text.failure) << label << ": " << text.failure.text;
    bool hasSettings =
        content->find("settings: {volume: 0.5}\n") != std::string::npos;
    EXPECT_EQ(text.value.starts_with("settings:\n  locale: zh_TW\n") ||
                  text.value.find("\nsettings:\n  locale: zh_TW\n") !=
                      std::string::npos,
              hasSettings)
        << label;
    expectRoundTrip(root, label);
  }
}

TEST(WriteSettingsDocument, CorpusFilesWriteAlikeOnceRead) {
  int written = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(LOL_CORPUS_DIR)) {
    if (!entry.is_regular_file()) {
      continue;
    }
    std::ifstream file(entry.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)),
                        std::istreambuf_iterator<char>());
    RootMapping tree;
    if (readSettingsDocument(content, tree)) {
      continue;
    }
    expectRoundTrip(tree, entry.path().string());
    ++written;
  }
  // The corpus holds many documents that read; all being refused would
  // mean that the test saw none.
  EXPECT_GT(written, 100);
}

}  // namespace
}  // namespace settingsdoc
