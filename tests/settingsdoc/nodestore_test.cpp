// The reuse of the node store's chunks while the root's pairs are converted
// one by one: whatever an alias can still reach stays; through
// readSettingsDocument, the one entry of reading.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "settingsdoc/reading.h"
#include "support/allocationlimit.h"
#include "support/joined.h"
#include "support/readcases.h"
#include "support/render.h"

namespace settingsdoc {
namespace {

using testsupport::read;
using testsupport::render;
using testsupport::repeat;

// Nodes are freed in chunks of 256 once converted. The padding lists put
// the parts several chunks apart: c's alias of b expands b's alias of a
// again, so a's nodes must stay until c, long after the last alias of a.
TEST(ReadSettingsDocument, AliasesReachBackAcrossFreedNodes) {
  const std::string parts[] = {
      "a: &a {x: [1, 2], s: &s long text that is not short}\n",
      "b: &b {y: *a, z: 3, t: *s}\nd: *a\nm: {<<: *a, w: 1}\n",
      "c: *b\n",
  };
  auto padding = [](int n) { return "[" + repeat("0, ", n) + "]\n"; };
  std::string big = "p0: " + padding(20000) + parts[0] +
                    "p1: " + padding(30000) + parts[1] +
                    "p2: " + padding(40000) + parts[2];
  RootMapping small;
  RootMapping large;
  ASSERT_FALSE(readSettingsDocument(parts[0] + parts[1] + parts[2], small));
  ASSERT_FALSE(readSettingsDocument(big, large));
  EXPECT_EQ(large.mapping().size(), small.mapping().size() + 3);
  for (const char* key : {"a", "b", "c", "d", "m"}) {
    const DocValue* got = large.mapping().find(key);
    ASSERT_NE(got, nullptr) << key;
    EXPECT_EQ(render(*got), render(*small.mapping().find(key))) << key;
  }
}

// Between two pairs of the root, the nodes of the pairs converted so far
// are taken back for the pairs to come: a document of 50000 root pairs,
// each with a sequence, is read in a few chunks of nodes, made once, and a
// few dozen allocations in all. Kept, its nodes would take some 600 chunks,
// each with its texts.
TEST(ReadSettingsDocument, TheNodesOfConvertedRootPairsAreReused) {
#ifdef SETTINGSDOC_PIECES_ON_THE_HEAP
  GTEST_SKIP() << "each piece of the document's memory is an allocation";
#endif
  std::string text;
  for (int i = 0; i < 50000; ++i) {
    text += testsupport::joined(
        {"k", std::to_string(i), ": [", std::to_string(i), "]\n"});
  }
  RootMapping root(text.size());
  {
    testsupport::AllocationLimit limit(400);
    Failure failure = readSettingsDocument(text, root);
    EXPECT_FALSE(failure) << failure.text;
  }
  EXPECT_EQ(root.mapping().size(), 50000u);
  const DocValue* last = root.mapping().find("k49999");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(render(*last), "[49999]");
}

// An anchored value keeps every chunk that its nodes take, up to the one
// of its last node, for an alias that comes after its chunks would have
// been reused: for each place of the anchored value in its chunks, also
// with only its last node in a chunk of its own.
TEST(ReadSettingsDocument, AnAnchoredValueKeepsEachChunkOfItsNodes) {
  const std::string rest = "q: [" + repeat("0, ", 600) + "]\nr: [" +
                           repeat("0, ", 600) + "]\ns: 1\nb: *a\n";
  for (int n = 0; n < 256; ++n) {
    RootMapping root;
    ASSERT_FALSE(readSettingsDocument(
        "p: [" + repeat("0, ", n) + "]\na: &a [1, [2, 3]]\n" + rest, root))
        << n;
    EXPECT_EQ(render(*root.mapping().find("b")), "[1, [2, 3]]") << n;
  }
}

// The chunks of nodes go with the reading, those in use and those taken
// back for reuse alike: a large first pair leaves most of its chunks unused
// at the end.
TEST(ReadSettingsDocument, LeavesNoChunkOfNodesBehind) {
  std::string text = "p: [" + repeat("0, ", 3000) + "]\nq: 1\n";
  std::size_t before = testsupport::liveBlocks();
  {
    RootMapping root;
    ASSERT_FALSE(readSettingsDocument(text, root));
  }
  EXPECT_EQ(testsupport::liveBlocks(), before);
}

// An alias of the root inside the root starts over from the root's first
// pair, long after its nodes would otherwise have been freed.
TEST(ReadSettingsDocument, AnAliasOfTheRootReachesBackToItsFirstPair) {
  std::string padding = "[" + repeat("0, ", 20000) + "]\n";
  EXPECT_EQ(read("&r\np0: " + padding + "p1: " + padding + "z: *r\n"),
            "yaml: anchor 'r' value contains itself");
  EXPECT_EQ(read("&r\np0: " + padding + "[z]: *r\n"),
            "yaml: unmarshal errors:\n"
            "  line 3: cannot unmarshal !!seq into text");
}

// A random value in flow style, with anchors, aliases of the anchors made
// so far (of any kind, also of collections still open), and merge keys.
struct RandomFlow {
  std::mt19937 random{20261215};
  std::vector<std::string> anchors;
  std::vector<std::string> mappingAnchors;

  int pick(int n) { return static_cast<int>(random() % n); }

  std::string alias(const std::vector<std::string>& names) {
    return "*" + names[random() % names.size()];
  }

  std::string mergeValue(int depth) {
    if (!mappingAnchors.empty() && pick(3) != 0) {
      return alias(mappingAnchors);
    }
    return pick(4) == 0 ? "[" + value(depth + 1) + "]" : mapping(depth + 1);
  }

  std::string mapping(int depth) {
    std::string out = "{";
    int count = pick(4);
    for (int i = 0; i < count; ++i) {
      out += i == 0 ? "" : ", ";
      if (pick(6) == 0) {
        out += "<<: " + mergeValue(depth);
      } else {
        out += "m" + std::to_string(pick(3)) + ": " + value(depth + 1);
      }
    }
    return out + "}";
  }

  std::string value(int depth) {
    int kind = depth > 3 ? pick(3) : pick(5);
    if (kind == 1 && !anchors.empty()) {
      return alias(anchors);
    }
    std::string anchor;
    if (pick(4) == 0) {
      anchor = "a" + std::to_string(anchors.size());
      anchors.push_back(anchor);
      if (kind == 4) {
        mappingAnchors.push_back(anchor);
      }
      anchor = "&" + anchor + " ";
    }
    if (kind <= 2) {
      static const char* const scalars[] = {"1",   "x", "'q q'", "~",
                                            "1.5", "t", "true"};
      // Now and then a tag that does not fit: a failure in conversion.
      return anchor + (pick(60) == 0 ? "!!int x" : scalars[pick(7)]);
    }
    if (kind == 4) {
      return anchor + mapping(depth);
    }
    std::string out = anchor + "[";
    int count = pick(4);
    for (int i = 0; i < count; ++i) {
      out += (i == 0 ? "" : ", ") + value(depth + 1);
    }
    return out + "]";
  }
};

// Converting the root's pairs while the rest is still being built, and
// reusing the nodes of converted pairs, must not change what is read: the
// same pairs with padding pairs among them, which push their nodes into
// other chunks far apart, read as the same content or fail the same way.
TEST(ReadSettingsDocument, PaddingBetweenRootPairsChangesNothing) {
  RandomFlow flow;
  const std::string padding = "[" + repeat("0, ", 600) + "0]";
  for (int round = 0; round < 300; ++round) {
    flow.anchors.clear();
    flow.mappingAnchors.clear();
    std::string plain = "{";
    std::string padded = "{";
    int pairs = 1 + flow.pick(12);
    for (int i = 0; i < pairs; ++i) {
      std::string pair = flow.pick(8) == 0
                             ? "<<: " + flow.mergeValue(1)
                             : testsupport::joined({"k", std::to_string(i),
                                                    ": ", flow.value(1)});
      plain += pair + ", ";
      padded += "pad" + std::to_string(i) + ": " + padding + ", " + pair + ", ";
    }
    plain += "}\n";
    padded += "}\n";
    RootMapping expected;
    RootMapping got;
    Failure expectedFailure = readSettingsDocument(plain, expected);
    Failure gotFailure = readSettingsDocument(padded, got);
    ASSERT_EQ(gotFailure.text, expectedFailure.text) << plain;
    if (!expectedFailure) {
      // The same values, without the padding, in a mapping of got's own.
      DocValue withoutPadding = DocValue::mappingIn(got.memory());
      for (const DocPair& pair : got.mapping().pairs()) {
        if (!pair.key.text().starts_with("pad")) {
          withoutPadding.mapping().set(got.memory(), pair.key, pair.value);
        }
      }
      ASSERT_EQ(got.mapping().size(), withoutPadding.mapping().size() + pairs)
          << plain;
      ASSERT_EQ(render(withoutPadding), render(expected.mapping())) << plain;
    }
  }
}

}  // namespace
}  // namespace settingsdoc
