// What conversion makes of the tree: the kinds of values, root keys, merges,
// aliases and their budget, fatal failures and type errors; through
// readSettingsDocument, the one entry of reading.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "settingsdoc/reading.h"
#include "support/allocationlimit.h"
#include "support/joined.h"
#include "support/readcases.h"
#include "support/render.h"

namespace settingsdoc {
namespace {

using testsupport::expectCases;
using testsupport::read;
using testsupport::render;
using testsupport::repeat;

TEST(ReadSettingsDocument, ValuesKeepTheirKinds) {
  expectCases({
      {"settings-like",
       "settings:\n  locale: en_US\n  volume: 0.75\n  ids: [1, 2]\n",
       R"({"settings": {"ids": [1, 2], "locale": "en_US", "volume": f0.75}})"},
      {"quoted and block scalars are never resolved",
       "a: '12'\nb: \"true\"\nc: |\n  123\nd: >\n  null\n",
       R"({"a": "12", "b": "true", "c": "123\n", "d": "null\n"})"},
      {"timestamps stay text", "t: 2001-12-14\n", R"({"t": "2001-12-14"})"},
      {"a number ends where its scalar does", "a: [.5, e]\nb: {x: 1.5, e: 1}\n",
       R"({"a": [f0.5, "e"], "b": {"e": 1, "x": f1.5}})"},
      {"local, non-specific and !!str tags make text",
       "a: !foo 12\nb: ! 12\nc: !!str 12\nd: 12\ne: !!int '12'\n",
       R"({"a": "12", "b": "12", "c": "12", "d": 12, "e": 12})"},
      {"tags on collections have no effect",
       "a: !!set {x: 1}\nb: !!seq {k: 2}\nc: !!map [3]\n",
       R"({"a": {"x": 1}, "b": {"k": 2}, "c": [3]})"},
      {"binary is decoded", "a: !!binary aGVsbG8=\n", R"({"a": "hello"})"},
      {"binary over several lines", "a: !!binary |\n  aGVs\n  bG8=\n",
       R"({"a": "hello"})"},
      {"binary with CR LF", "a: !!binary \"aGVs\\r\\nbG8=\"\n",
       R"({"a": "hello"})"},
      {"binary bytes need not be UTF-8", "a: !!binary /w==\n",
       "{\"a\": \"\xFF\"}"},
      {"binary digits at the bounds of their classes",
       "a: !!binary \"AZaz09+/\"\n", "{\"a\": \"\\x01\x96\xB3\xD3\xDF\xBF\"}"},
      {"duplicate keys: the last wins", "a: 1\nb: 2\na: 3\n",
       R"({"a": 3, "b": 2})"},
      {"duplicate keys of a nested mapping: the last wins",
       "m:\n  a1b: 1\n  a2b: 2\n  a1b: 3\n  c: 4\n  c: 5\n",
       R"({"m": {"a1b": 3, "a2b": 2, "c": 5}})"},
      {"a key without value holds null", "a:\nb: {c}\n",
       R"({"a": null, "b": {"c": null}})"},
      {"two .nan keys are two pairs", "m: {.nan: 1, .nan: 2}\n",
       R"({"m": {fnan: 1, fnan: 2}})"},
      {"the same keys below the root are two pairs", "m: {1: a, '1': b}\n",
       R"({"m": {"1": "b", 1: "a"}})"},
  });
}

// The root is keyed by text, unlike the mappings below it. A key is therefore not normalised (0x1F
// stays "0x1F", not 31), and keys that differ only in kind collapse into one, where the later pair
// wins.
TEST(ReadSettingsDocument, RootKeysAreTextAsWritten) {
  // In the last row the merged mapping has a sequence as a key. Merged pairs follow the root's own
  // key rule, so this is a type error with a line, not the fatal "invalid map key" that the same
  // key gives below the root.
  expectCases({
      {"every scalar kind", "1: a\ntrue: b\n1.5: c\n0x1F: d\n2001-12-14: e\n",
       R"({"0x1F": "d", "1": "a", "1.5": "c", "2001-12-14": "e", )"
       R"("true": "b"})"},
      {"~ and null are both the empty text", "~: a\nnull: b\n", R"({"": "b"})"},
      {"1 and '1' are one key", "1: a\n'1': b\n", R"({"1": "b"})"},
      {"binary key is decoded", "!!binary aGVsbG8=: x\n", R"({"hello": "x"})"},
      {"alias of a scalar as a key", "a: &k key\n*k : v\n",
       R"({"a": "key", "key": "v"})"},
      {"a skipped key drops its pair and merges still fill the root",
       "<<: {[x]: 1, y: 2}\nz: 3\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!seq into text"},
  });
}

// Two precedence rules meet here. Between a merge and the pairs around it, position decides: a: 1
// before the merge becomes 2, and b: 3 after it replaces the merged 2. Inside a merge list the
// order is reversed and the earlier mapping wins, so [*x, *w] takes c from x and only e from w.
TEST(ReadSettingsDocument, MergeKeys) {
  expectCases({
      {"before is overwritten, after overwrites",
       "m:\n  a: 1\n  <<: {a: 2, b: 2}\n  b: 3\n",
       R"({"m": {"a": 2, "b": 3}})"},
      {"the earlier mapping of a list wins",
       "x: &x {c: x, d: x}\nw: &w {c: w, e: w}\nm:\n  <<: [*x, *w]\n",
       R"({"m": {"c": "x", "d": "x", "e": "w"}, "w": {"c": "w", "e": "w"}, )"
       R"("x": {"c": "x", "d": "x"}})"},
      {"an empty list merges nothing", "m: {<<: [], a: 1}\n",
       R"({"m": {"a": 1}})"},
      {"nested merge keys", "m: {<<: {<<: {a: 1}, b: 2}}\n",
       R"({"m": {"a": 1, "b": 2}})"},
      {"merge tag on a quoted key", "m: {!!merge '<<': {a: 1}}\n",
       R"({"m": {"a": 1}})"},
      {"a quoted << is an ordinary key", "m: {'<<': {a: 1}}\n",
       R"({"m": {"<<": {"a": 1}}})"},
      {"merge at the root", "base: &b {a: 1}\n<<: *b\n",
       R"({"a": 1, "base": {"a": 1}})"},
      {"a list item anchored and aliased in the same list",
       "m: {<<: [&a {k: v}, *a]}\n", R"({"m": {"k": "v"}})"},
  });
  // A merge accepts a mapping, an alias of one, or a list written in place whose items are such
  // mappings or aliases. An alias of a list is refused even when that same list would be accepted
  // in place, and lists do not nest.
  const std::string refused =
      "yaml: map merge requires map or sequence of maps as the value";
  expectCases({
      {"null", "m: {<<: }\n", refused},
      {"a scalar", "m: {<<: 1}\n", refused},
      {"an alias of a sequence of mappings", "s: &s [{a: 1}]\nm: {<<: *s}\n",
       refused},
      {"an alias of a scalar", "s: &s x\nm: {<<: *s}\n", refused},
      {"a list item that is a scalar", "m: {<<: [{a: 1}, x]}\n", refused},
      {"a list item that is a sequence", "m: {<<: [[{a: 1}]]}\n", refused},
  });
}

TEST(ReadSettingsDocument, AMergeListNamingOneMappingOftenReservesLittle) {
  // A hundred merges of one mapping of 200 pairs bring 200 keys, not 20000:
  // the room reserved ahead for them must not be a request of 640 KB.
  std::string text = "b: &b {";
  for (int i = 0; i < 200; ++i) {
    text += testsupport::joined(
        {"k", std::to_string(i), ": ", std::to_string(i), ", "});
  }
  text += "last: x}\nm:\n  <<: [";
  for (int i = 0; i < 100; ++i) {
    text += i == 0 ? "*b" : ", *b";
  }
  text += "]\n";
  RootMapping root;
  {
    testsupport::AllocationLimit limit(SIZE_MAX, 256 * 1024);
    EXPECT_FALSE(readSettingsDocument(text, root));
  }
  const DocValue* m = root.mapping().find("m");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->mapping().size(), 201u);
}

// Each mapping reserves room for its own pairs and for those its merges
// bring, and no more, however many pairs the root holds: thousands of small
// mappings that merge a pair each, by an alias, a list or a mapping of
// their own, take a few small blocks of memory, not 32 KB each.
TEST(ReadSettingsDocument, SmallMergingMappingsReserveLittle) {
  std::string text = "b: &b {x: 1}\n";
  for (int i = 0; i < 2000; ++i) {
    text += testsupport::joined({"p", std::to_string(i), ": 0\n"});
  }
  text += "m:\n" + repeat(
                       "- {<<: *b, k: 1}\n- {<<: [*b], k: 1}\n"
                       "- {<<: {z: 1}, k: 1}\n",
                       3000);
  // Sized as the tool sizes it, the document's memory takes blocks that
  // grow with what it holds: 32 KB each would need some as large as 100 MB.
  RootMapping root(text.size());
  {
    testsupport::AllocationLimit limit(SIZE_MAX, 4 * 1024 * 1024);
    Failure failure = readSettingsDocument(text, root);
    EXPECT_FALSE(failure) << failure.text;
  }
  const DocValue* m = root.mapping().find("m");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->sequence().size(), 9000u);
  EXPECT_EQ(render(m->sequence()[0]), R"({"k": 1, "x": 1})");
  EXPECT_EQ(render(m->sequence()[8999]), R"({"k": 1, "z": 1})");
}

TEST(ReadSettingsDocument, AliasesAreIndependentCopies) {
  expectCases({
      {"scalar anchor used again", "a: &x hello\nb: *x\nc: *x\n",
       R"({"a": "hello", "b": "hello", "c": "hello"})"},
      {"texts inside an anchored collection stay for later copies",
       "a: &x [hello, {k: long text beyond the small size}]\nb: *x\n",
       R"({"a": ["hello", {"k": "long text beyond the small size"}], )"
       R"("b": ["hello", {"k": "long text beyond the small size"}]})"},
      {"a redefined anchor: earlier aliases see the first node",
       "a: &x 1\nb: *x\nc: &x 2\nd: *x\n",
       R"({"a": 1, "b": 1, "c": 2, "d": 2})"},
      {"an alias as a map key below the root", "k: &k 5\nm: {*k : v}\n",
       R"({"k": 5, "m": {5: "v"}})"},
  });

  RootMapping root;
  ASSERT_FALSE(
      readSettingsDocument("base: &b {locale: en_US}\nsettings: *b\n", root));
  DocValue* settings = root.mapping().find("settings");
  ASSERT_NE(settings, nullptr);
  settings->mapping().set(root.memory(),
                          DocValue::textIn(root.memory(), "locale"),
                          DocValue::textIn(root.memory(), "zh_TW"));
  EXPECT_EQ(
      render(root),
      R"({"base": {"locale": "en_US"}, "settings": {"locale": "zh_TW"}})");
}

TEST(ReadSettingsDocument, FatalFailures) {
  expectCases({
      {"alias before its anchor", "a: *x\nb: &x 1\n",
       "yaml: unknown anchor 'x' referenced"},
      {"a sequence holding itself", "a: &x [*x]\n",
       "yaml: anchor 'x' value contains itself"},
      {"a mapping merging itself", "a: &m {<<: *m}\n",
       "yaml: anchor 'm' value contains itself"},
      {"invalid base64", "a: !!binary 'not base64!'\n",
       "yaml: !!binary value contains invalid base64 data"},
      {"base64 without padding", "a: !!binary aGVsbG8\n",
       "yaml: !!binary value contains invalid base64 data"},
      {"base64 with a character next to a class of digits",
       "a: !!binary \"Zm9vaZ[z\"\n",
       "yaml: !!binary value contains invalid base64 data"},
      {"invalid base64 as the root", "!!binary '!'\n",
       "yaml: !!binary value contains invalid base64 data"},
      {"a tag that does not fit its text", "a: !!int abc\n",
       "yaml: cannot decode !!str `abc` as a !!int"},
      {"a root key whose tag does not fit", "!!bool 1: a\n",
       "yaml: cannot decode !!int `1` as a !!bool"},
      {"a sequence key below the root", "m: {[a, b]: 1}\n",
       R"(yaml: invalid map key: DocSequence{"a", "b"})"},
      {"a mapping key below the root", "m: {{k: 1}: 1}\n",
       R"(yaml: invalid map key: DocMapping{"k": 1})"},
      {"a nested key with every scalar kind",
       "m: {[~, true, 1.5, \"q\\\"\\n\", [], {}]: 1}\n",
       R"(yaml: invalid map key: DocSequence{null, true, 1.5, "q\"\n", )"
       R"(DocSequence{}, DocMapping{}})"},
      {"the other scalar kinds in a key",
       "m: {[false, -5, 18446744073709551615, -.inf, .nan, -0.0, 1e300]: 1}\n",
       "yaml: invalid map key: DocSequence{false, -5, 18446744073709551615, "
       "-inf, nan, -0, 1e+300}"},
      // Spaces, "~" and the bytes of UTF-8 stand as they are; the other
      // control bytes and DEL are escaped.
      {"texts in a key",
       R"(m: {[a b, " lead", "trail ", "\t\r\x01\x1f \x7f~", "\0", )"
       R"("\xe9\x80\\"]: 1})"
       "\n",
       R"(yaml: invalid map key: DocSequence{"a b", " lead", "trail ", )"
       R"("\t\x0d\x01\x1f \x7f~", "\x00", )"
       "\"\xC3\xA9\xC2\x80\\\\\"}"},
      {"the pairs of a mapping key, keys rendered as scalars",
       R"(m: {{" k ": [1], "a\tb": {}, 2: " "}: 1})"
       "\n",
       R"(yaml: invalid map key: DocMapping{" k ": DocSequence{1}, )"
       R"("a\tb": DocMapping{}, 2: " "})"},
      {"a fatal failure drops the type errors before it",
       "[a]: 1\nm: {[b]: 2}\n", R"(yaml: invalid map key: DocSequence{"b"})"},
      {"the tree of a skipped root key's value is still built",
       "? {a: 1}\n: [*undefined]\n",
       "yaml: unknown anchor 'undefined' referenced"},
  });
}

TEST(ReadSettingsDocument, TypeErrorsAreListedTogether) {
  expectCases({
      {"root scalar", "hello\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `hello` into RootMapping"},
      {"10 bytes are shown whole", "abcdefghij\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `abcdefghij` into RootMapping"},
      {"longer values are cut to 7 bytes", "abcdefghijk\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `abcdefg...` into RootMapping"},
      {"the cut counts bytes", "'\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x'\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `\xC3\xA9\xC3\xA9\xC3\xA9\xC3...` "
       "into RootMapping"},
      {"root scalar that reads like a merge key", "<<\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!str `<<` into RootMapping"},
      {"root integer", "# comment\n42\n",
       "yaml: unmarshal errors:\n"
       "  line 2: cannot unmarshal !!int `42` into RootMapping"},
      {"root binary", "!!binary aGVsbG8=\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!binary `aGVsbG8=` into RootMapping"},
      {"root with a local tag", "!foo bar\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !foo `bar` into RootMapping"},
      {"root sequence", "- a\n- b\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!seq into RootMapping"},
      {"collection root keys, in order, the other pairs read",
       "a: 1\n[x, y]: 2\nb: 3\n? {k: v}\n: 4\n",
       "yaml: unmarshal errors:\n"
       "  line 2: cannot unmarshal !!seq into text\n"
       "  line 4: cannot unmarshal !!map into text"},
      {"a key through an alias shows the anchored node's line",
       "a: 1\nb: &s [x]\n*s : 1\n",
       "yaml: unmarshal errors:\n"
       "  line 2: cannot unmarshal !!seq into text"},
      // A skipped key drops its pair before the value is looked at: what
      // the value would fail with is never found, nor what the key holds.
      {"the values of skipped root keys are not converted",
       "? [a]\n: !!int x\n? {k: v}\n: [&x [*x], !!binary '!', {<<: 1}]\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!seq into text\n"
       "  line 3: cannot unmarshal !!map into text"},
      {"the content of a skipped root key is not converted",
       "? [!!int x, {[c]: 1}]\n: 1\n? {k: !!binary '!'}\n: 2\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!seq into text\n"
       "  line 3: cannot unmarshal !!map into text"},
      {"nor the value of a key skipped through an alias",
       "s: &s [x]\n*s : !!int x\n",
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!seq into text"},
  });
}

// A document of the given number of conversion steps (visits), the last
// copies * (items + 1) of them alias visits. The root key [k] is skipped
// with a type error and its value with it, so the anchored sequence of items
// plain items is visited only through its copies. Visits: the document, the
// root, the skipped key, the pairs "a:" (two each, three for "a: [0]") that
// make up the count, b and its value, and per copy the alias node (at the
// depth of its surroundings) and then items + 1 alias visits.
std::string aliasVisitsLast(int visits, int items, int copies) {
  int rest = visits - 5 - copies * (items + 2);
  std::string pairs = rest % 2 == 0
                          ? repeat("a:\n", rest / 2)
                          : repeat("a:\n", (rest - 3) / 2) + "a: [0]\n";
  return "? [k]\n: &a [" + repeat("0, ", items) + "]\n" + pairs + "b: [" +
         repeat("*a, ", copies) + "]\n";
}

struct AliasBudgetCase {
  int visits, items, copies;
  bool refused;
};

void PrintTo(const AliasBudgetCase& c, std::ostream* out) {
  *out << c.visits << " visits, " << c.copies * (c.items + 1)
       << " of them alias visits";
}

// The budget at its bounds, a visit to either side. The share of alias
// visits peaks at the last visit here, and the allowed share is lowest
// there. A case a test of its own: the largest take seconds each.
class AliasBudgetAtItsBounds : public testing::TestWithParam<AliasBudgetCase> {
};

TEST_P(AliasBudgetAtItsBounds, RefusedPastTheAllowedShare) {
  const AliasBudgetCase& c = GetParam();
  EXPECT_EQ(read(aliasVisitsLast(c.visits, c.items, c.copies)),
            c.refused ? "yaml: document contains excessive aliasing"
                      : "yaml: unmarshal errors:\n"
                        "  line 1: cannot unmarshal !!seq into text");
}

INSTANTIATE_TEST_SUITE_P(
    ReadSettingsDocument, AliasBudgetAtItsBounds,
    testing::Values(
        // 994 alias visits of 1000, but the budget holds only beyond 1000
        // visits; then 995 of 1001.
        AliasBudgetCase{1000, 993, 1, false},
        AliasBudgetCase{1001, 994, 1, true},
        // 1188 of 1200 is the allowed share of 0.99 itself; 1189 of 1201 is
        // more.
        AliasBudgetCase{1200, 1187, 1, false},
        AliasBudgetCase{1201, 1188, 1, true},
        // Where the allowed share falls: 858000 alias visits are over it by
        // 2e-9 at 1027798 visits and within it one visit later; 837000 are
        // over it at 992174 and within it by 1e-9 one visit later.
        AliasBudgetCase{1027798, 857, 1000, true},
        AliasBudgetCase{1027799, 857, 1000, false},
        AliasBudgetCase{992174, 836, 1000, true},
        AliasBudgetCase{992175, 836, 1000, false},
        // 400000 alias visits: within the 0.10000025 allowed at 3999999
        // visits, and the 0.10 allowed from 4000000 on exactly; 400001 are
        // over it.
        AliasBudgetCase{3999999, 999, 400, false},
        AliasBudgetCase{4000000, 999, 400, false},
        AliasBudgetCase{4000000, 57142, 7, true}),
    [](const testing::TestParamInfo<AliasBudgetCase>& info) {
      return std::to_string(info.param.visits) + "Visits" +
             std::to_string(info.param.copies) + "Copies";
    });

TEST(ReadSettingsDocument, AliasBudget) {
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    std::string alias = std::string("*") + static_cast<char>(c - 1);
    laughs += std::string(1, c) + ": &" + std::string(1, c) + " [" + alias;
    for (int i = 1; i < 9; ++i) {
      laughs += ", " + alias;
    }
    laughs += "]\n";
  }
  EXPECT_EQ(read(laughs), "yaml: document contains excessive aliasing");

  // A million plain items, then k aliases of a 1000-item sequence: past
  // 400000 visits the allowed share of alias visits falls, so 1000 aliases
  // peak at 0.84 of it while 1200 cross it near 2.2 million visits.
  auto manyAliases = [](int k) {
    return "p: [" + repeat("0, ", 1000000) + "]\na: &a [" +
           repeat("0, ", 1000) + "]\nb: [" + repeat("*a, ", k) + "]\n";
  };
  EXPECT_EQ(read(manyAliases(1200)),
            "yaml: document contains excessive aliasing");
  RootMapping within;
  EXPECT_FALSE(readSettingsDocument(manyAliases(1000), within));
  EXPECT_EQ(within.mapping().find("b")->sequence().size(), 1000u);

  // 100000 anchors, each aliased once: allowed, and cheap.
  std::string anchors = "a: [";
  for (int i = 0; i < 100000; ++i) {
    anchors += "&a" + std::to_string(i) + " " + std::to_string(i) + ", ";
  }
  anchors += "]\nb: [";
  for (int i = 0; i < 100000; ++i) {
    anchors += "*a" + std::to_string(i) + ", ";
  }
  anchors += "]\n";
  RootMapping root;
  ASSERT_FALSE(readSettingsDocument(anchors, root));
  const auto& b = root.mapping().find("b")->sequence();
  ASSERT_EQ(b.size(), 100000u);
  EXPECT_EQ(render(b[99999]), "99999");
}

}  // namespace
}  // namespace settingsdoc
