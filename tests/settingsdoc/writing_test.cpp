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
#include "support/written.h"

namespace settingsdoc {
namespace {

DocValue text(std::string_view s) { return DocValue(std::string(s)); }
DocValue integer(std::int64_t i) { return DocValue(i); }

using testsupport::written;
using testsupport::writtenUnderK;

TEST(WriteSettingsDocument, WorkedExample) {
  DocMapping settings;
  settings.set(text("locale"), text("zh_CN"));
  settings.set(text("volume"), DocValue(0.75));
  settings.set(text("scale"), DocValue(1.0));
  settings.set(text("limit"), integer(100));
  settings.set(text("muted"), DocValue(false));
  settings.set(text("answer"), text("yes"));
  settings.set(text("empty"), text(""));
  settings.set(text("none"), DocValue());
  settings.set(text("paths"), DocValue(DocSequence{text("a b"), text("- c")}));
  settings.set(text("extra"), DocValue(DocMapping{}));
  settings.set(text("items"), DocValue(DocSequence{}));
  settings.set(text("notes"), text("one\ntwo"));
  RootMapping root;
  root.set(text("name"), text("demo"));
  root.set(text("settings"), DocValue(std::move(settings)));

  EXPECT_EQ(written(root),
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
  RootMapping root;
  root.set(text("a"), integer(1));
  root.set(text("z"), text("last\n\n\n"));
  EXPECT_EQ(written(root), "a: 1\nz: |+\n  last\n\n\n");
}

TEST(WriteSettingsDocument, KeysOfEveryKind) {
  DocMapping nested;
  nested.set(text("<<"), integer(2));
  nested.set(text("x"), text("<<"));
  RootMapping root;
  root.set(text("<<"), DocValue(std::move(nested)));
  EXPECT_EQ(written(root), "\"<<\":\n  \"<<\": 2\n  x: <<\n");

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
    RootMapping m;
    m.set(key, text("v"));
    EXPECT_EQ(written(m), form);
  }
}

TEST(WriteSettingsDocument, LongAndMultilineKeysAreExplicit) {
  RootMapping root;
  root.set(text(std::string(128, 'a')), integer(1));
  root.set(text(std::string(129, 'b')), integer(2));
  root.set(text("c\nd"), DocValue(DocSequence{integer(3)}));
  EXPECT_EQ(written(root), std::string(128, 'a') + ": 1\n? " +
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
  EXPECT_EQ(writtenUnderK(text(words(20))),
            "k: word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 "
            "word10 word11 word12\n"
            "  word13 word14 word15 word16 word17 word18 word19\n");
  EXPECT_EQ(writtenUnderK(text("- " + words(20))),
            "k: '- word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 "
            "word10 word11 word12\n"
            "  word13 word14 word15 word16 word17 word18 word19'\n");
  EXPECT_EQ(writtenUnderK(text("\t" + words(20))),
            "k: \"\\tword0 word1 word2 word3 word4 word5 word6 word7 word8 "
            "word9 word10 word11 word12\n"
            "  word13 word14 word15 word16 word17 word18 word19\"\n");

  const std::string unbroken(200, 'x');
  EXPECT_EQ(writtenUnderK(text(unbroken)), "k: " + unbroken + "\n");

  // A simple key is never folded, however far it runs.
  RootMapping root;
  std::string key = words(18);
  ASSERT_LE(key.size(), 128u);
  root.set(text(key), integer(1));
  EXPECT_EQ(written(root), key + ": 1\n");
}

TEST(WriteSettingsDocument, NestedLayout) {
  DocMapping item;
  item.set(text("a"), integer(1));
  item.set(text("b"), DocValue(DocSequence{text("x")}));
  DocSequence list{
      DocValue(DocSequence{integer(1), integer(2)}),
      DocValue(std::move(item)),
      DocValue(DocMapping{}),
      DocValue(DocSequence{}),
      text("l1\nl2"),
      DocValue(DocSequence{DocValue(DocSequence{text("deep")}), text("z")}),
  };
  DocMapping inner;
  inner.set(text("leaf"), text("v"));
  DocMapping outer;
  outer.set(text("inner"), DocValue(std::move(inner)));
  outer.set(text("list"), DocValue(std::move(list)));
  RootMapping root;
  root.set(text("outer"), DocValue(std::move(outer)));
  EXPECT_EQ(written(root),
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
// binary ones, short or long, hold any bytes and are checked again.
TEST(WriteSettingsDocument, ReadTextsAreWrittenByTheBytesTheyHold) {
  RootMapping root;
  ASSERT_FALSE(readSettingsDocument(
      "a: !!binary /w==\n"
      "b: !!binary //4gYmluYXJ5IGJ5dGVzLCAyMCs=\n"
      "c: !!binary aGVsbG8gYmluYXJ5IHdvcmxk\n"
      "d: \"a quoted text, long enough\"\n"
      "e: \"\\xE9t\\xE9\"\n",
      root));
  EXPECT_EQ(written(root),
            "a: !!binary /w==\n"
            "b: !!binary //4gYmluYXJ5IGJ5dGVzLCAyMCs=\n"
            "c: hello binary world\n"
            "d: a quoted text, long enough\n"
            "e: été\n");
}

TEST(WriteSettingsDocument, KeysAreWrittenSorted) {
  RootMapping root;
  for (std::string_view key : {"b", "a10", "a2", "B", "_x"}) {
    root.set(text(key), integer(0));
  }
  EXPECT_EQ(written(root), "_x: 0\nB: 0\na2: 0\na10: 0\nb: 0\n");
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
  auto small = [] {
    DocMapping m;
    m.set(text("q"), integer(1));
    m.set(integer(2), integer(2));
    m.set(text("p"), integer(3));
    return DocValue(std::move(m));
  };
  DocMapping large;
  for (int i = kKeys; i >= 1; --i) {
    large.set(text(name(i)), i == kKeys / 2 ? small() : integer(i));
    large.set(integer(i), integer(-i));
  }
  RootMapping root;
  root.set(text("c"), small());
  root.set(text("b"), DocValue(std::move(large)));
  root.set(text("a"), small());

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
  EXPECT_EQ(firstDifference(written(root), expected), "none");
}

// A sequence holding value alone. (A braced list would copy value.)
DocValue inSequence(DocValue value) {
  DocSequence s;
  s.push_back(std::move(value));
  return DocValue(std::move(s));
}

// {k: [{k: [ ... ]}]} and [[[ ... ]]], 10000 levels each.
TEST(WriteSettingsDocument, TenThousandLevelsDeep) {
  constexpr int kDepth = 10000;
  DocValue value = text("end");
  for (int level = kDepth; level > 1; --level) {
    if (level % 2 == 0) {
      value = inSequence(std::move(value));
    } else {
      DocMapping m;
      m.set(text("k"), std::move(value));
      value = DocValue(std::move(m));
    }
  }
  RootMapping root;
  root.set(text("k"), std::move(value));

  // Each mapping inside a sequence starts on the line of its "- " and each
  // sequence under a key stands at the key's column.
  std::string expected = "k:\n";
  for (int line = 0; line < kDepth / 2 - 1; ++line) {
    expected += std::string(2 * line, ' ') + "- k:\n";
  }
  expected += std::string(2 * (kDepth / 2 - 1), ' ') + "- end\n";
  EXPECT_EQ(firstDifference(written(root), expected), "none");

  DocValue sequences = text("end");
  for (int level = 1; level < kDepth; ++level) {
    sequences = inSequence(std::move(sequences));
  }
  RootMapping sequenceRoot;
  sequenceRoot.set(text("k"), std::move(sequences));
  std::string dashes;
  for (int level = 1; level < kDepth; ++level) {
    dashes += "- ";
  }
  EXPECT_EQ(firstDifference(written(sequenceRoot), "k:\n" + dashes + "end\n"),
            "none");
}

// What reading gives back for a written tree: a float with a whole value
// below one million is written without a point and reads as an integer.
DocValue normalised(const DocValue& value) {
  if (value.kind() == Kind::floating) {
    double d = value.floating();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e6) {
      return integer(static_cast<std::int64_t>(d));
    }
    return value;
  }
  if (const auto* s = value.ifSequence()) {
    DocSequence out;
    for (const DocValue& item : *s) {
      out.push_back(normalised(item));
    }
    return DocValue(std::move(out));
  }
  if (const auto* m = value.ifMapping()) {
    DocMapping out;
    for (const DocPair& pair : m->pairs) {
      out.set(normalised(pair.key), normalised(pair.value));
    }
    return DocValue(std::move(out));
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

// Random trees of every kind, with texts aimed at the quoting rules.
struct TreeGenerator {
  std::mt19937_64 random{20240611};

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
      DocSequence s;
      std::size_t items = below(5);
      for (std::size_t i = 0; i < items; ++i) {
        s.push_back(anyValue(depth - 1));
      }
      return DocValue(std::move(s));
    }
    if (choice == 5) {
      return DocValue(anyMapping(depth - 1, false));
    }
    return anyScalar();
  }

  // Keys are only kept while their written order stays consistent: a set of
  // texts such as 1a, 91 and 199 has no fixed order, so it would not be
  // written the same way twice.
  DocMapping anyMapping(int depth, bool textKeys) {
    DocMapping m;
    std::size_t pairs = below(6);
    for (std::size_t i = 0; i < pairs; ++i) {
      DocMapping tried = m;
      tried.set(textKeys ? text(anyText()) : anyKey(), anyValue(depth));
      if (hasConsistentOrder(tried)) {
        m = std::move(tried);
      }
    }
    return m;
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
  for (const DocPair& pair : root.pairs) {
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
      for (const DocPair& pair : m->pairs) {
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
    DocValue expected = normalised(DocValue(tree));
    EXPECT_EQ(testsupport::render(again), testsupport::render(expected))
        << label << ", written as:\n"
        << first.value.substr(0, 2000);
    expectedSecond =
        writeSettingsDocument(expected.mapping()).value;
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
// whole. Returns how many allocations the writing asked for.
std::size_t expectEachRefusalFails(const RootMapping& root,
                                   const std::string& whole,
                                   std::size_t expectedSize) {
  return testsupport::sweepRefusals(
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
  RootMapping root;
  DocMapping nested;
  for (int i = 0; i < 400; ++i) {
    nested.set(text("entry " + std::to_string(i)),
               text("a text longer than a value kept inline " +
                    std::to_string(i)));
  }
  root.set(text("nested"), DocValue(std::move(nested)));
  DocSequence items;
  items.push_back(DocValue(0.1));
  items.push_back(text("\xff\xfe binary"));
  items.push_back(text("two\nlines"));
  root.set(text("items"), DocValue(std::move(items)));
  const std::string whole = written(root);
  ASSERT_GT(whole.size(), 16u * 1024);

  std::size_t requests = expectEachRefusalFails(root, whole, 0);
  EXPECT_GT(requests, 5u);
}

// A root that goes as it is written fails the same way wherever memory runs
// out, is left empty, and frees what it held (LeakSanitizer would see it).
TEST(WriteSettingsDocument, EveryRefusedAllocationOfASpentRootIsAFailure) {
  std::string content = "settings: {volume: 1}\n";
  for (int i = 0; i < 200; ++i) {
    content += "entry" + std::to_string(i) +
               ": {text: a text longer than a value kept inline, n: [1, 2]}\n";
  }
  RootMapping kept;
  ASSERT_FALSE(readSettingsDocument(content, kept));
  setLocale(kept, "zh_CN");
  const std::string whole = written(kept);
  for (std::size_t granted = 0;; ++granted) {
    SCOPED_TRACE("request " + std::to_string(granted) + " refused");
    RootMapping root;
    ASSERT_FALSE(readSettingsDocument(content, root));
    setLocale(root, "zh_CN");
    Result<std::string> result;
    std::size_t refusals = 0;
    {
      testsupport::AllocationLimit limit(granted);
      result = writeSettingsDocument(std::move(root), content.size());
      refusals = limit.refusals();
    }
    EXPECT_TRUE(root.empty());
    if (refusals == 0) {
      EXPECT_FALSE(result.failure) << result.failure.text;
      EXPECT_TRUE(result.value == whole);
      EXPECT_GT(granted, 5u);
      break;
    }
    EXPECT_EQ(result.failure.text, "yaml: out of memory");
    EXPECT_EQ(result.value, "");
  }
}

// The expected size only sizes the text's buffer: none, one far too short,
// one just short, the exact one, one far too long and one beyond any string
// all give the same text.
TEST(WriteSettingsDocument, AnyExpectedSizeGivesTheSameText) {
  RootMapping root;
  for (int i = 0; i < 300; ++i) {
    root.set(text("key " + std::to_string(i)),
             text(std::string(300, static_cast<char>('a' + i % 26))));
  }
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
TEST(WriteSettingsDocument, EveryRefusedAllocationWithAnExpectedSizeIsAFailure) {
  RootMapping root;
  DocSequence items;
  for (int i = 0; i < 50; ++i) {
    items.push_back(text("item " + std::to_string(i)));
  }
  root.set(text("items"), DocValue(std::move(items)));
  root.set(text("locale"), text("zh_CN"));
  const std::string whole = written(root);

  std::size_t requests = expectEachRefusalFails(root, whole, whole.size());
  EXPECT_GT(requests, 1u);
}

// A text of some MiB cannot be held when no block of 512 KiB can be had,
// while the tree's own needs stay small: the writing fails when the text
// outgrows what it holds, in the emitter's write handler.
TEST(WriteSettingsDocument, ATextTooLargeForTheMemoryIsAFailure) {
  RootMapping root;
  for (int i = 0; i < 2000; ++i) {
    root.set(text("key " + std::to_string(i)), text(std::string(2000, 'v')));
  }
  Result<std::string> result;
  std::size_t refusals = 0;
  {
    testsupport::AllocationLimit limit(SIZE_MAX, 512 * 1024);
    result = writeSettingsDocument(root);
    refusals = limit.refusals();
  }
  EXPECT_EQ(refusals, 1u);
  EXPECT_EQ(result.failure.text, "yaml: out of memory");
  EXPECT_EQ(result.value, "");
}

TEST(WriteSettingsDocument, GeneratedTreesReadBackAndWriteAlike) {
  TreeGenerator generator;
  for (int i = 0; i < 400; ++i) {
    RootMapping tree = generator.anyMapping(4, true);
    expectRoundTrip(tree, "tree " + std::to_string(i));
    if (HasFailure()) {
      break;
    }
  }
}

// Reads content twice and writes it as the tool does, the locale set first:
// once from a root kept whole, once from a root that goes as it is written.
// Both must give the same text; the second must leave the root empty. Under
// AddressSanitizer, a block given back while a pair still to be written lay
// in it shows as a use after free.
void expectSpentRootWritesAlike(std::string_view content,
                                const std::string& label) {
  RootMapping kept;
  RootMapping spent;
  if (readSettingsDocument(content, kept)) {
    return;
  }
  ASSERT_FALSE(readSettingsDocument(content, spent)) << label;
  setLocale(kept, "zh_TW");
  setLocale(spent, "zh_TW");
  Result<std::string> whole = writeSettingsDocument(kept, content.size());
  Result<std::string> going =
      writeSettingsDocument(std::move(spent), content.size());
  EXPECT_EQ(going.failure.text, whole.failure.text) << label;
  EXPECT_TRUE(going.value == whole.value) << label;
  EXPECT_TRUE(spent.empty()) << label;
}

// Documents whose values take several blocks, with their root pairs written
// in the order read, against it, and interleaved with later ones; with a key
// given twice, merges into the root, aliases of values in earlier pairs and a
// locale stored into "settings" after reading.
TEST(WriteSettingsDocument, ARootThatGoesAsItIsWrittenGivesTheSameText) {
  auto pairText = [](const std::string& key, int i) {
    std::string n = std::to_string(i);
    return key + ":\n  title: a title too long to be kept inline " + n +
           "\n  list: [alpha, bravo, " + n + ", {deep: [charlie " + n +
           "]}]\n";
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
      {"in order", &inOrder},   {"reversed", &reversed},
      {"interleaved", &interleaved}, {"a key twice", &twice},
      {"merged", &merged},      {"aliased", &aliased}};
  for (const auto& [label, content] : cases) {
    RootMapping root;
    ASSERT_FALSE(readSettingsDocument(*content, root)) << label;
    expectSpentRootWritesAlike(*content, label);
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
    expectSpentRootWritesAlike(content, entry.path().string());
    ++written;
  }
  // The corpus holds many documents that read; all being refused would
  // mean that the test saw none.
  EXPECT_GT(written, 100);
}

}  // namespace
}  // namespace settingsdoc
