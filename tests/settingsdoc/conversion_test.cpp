// What conversion makes of the tree: the kinds of values, root keys, merges,
// aliases and their budget, fatal failures and type errors; through
// readSettingsDocument, the one entry of reading.

#include <gtest/gtest.h>

#include <cstdint>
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

TEST(ReadSettingsDocument, RootKeysAreTextAsWritten) {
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
      {"a fatal failure drops the type errors before it",
       "[a]: 1\nm: {[b]: 2}\n", R"(yaml: invalid map key: DocSequence{"b"})"},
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
      {"root integer", "# comment\n42\n",
       "yaml: unmarshal errors:\n"
       "  line 2: cannot unmarshal !!int `42` into RootMapping"},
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
  });
}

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
