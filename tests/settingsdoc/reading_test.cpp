#include "settingsdoc/reading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/render.h"

namespace settingsdoc {
namespace {

using testsupport::render;

// The failure text, or the RootMapping rendered on one line.
std::string read(std::string_view content) {
  RootMapping root;
  if (Failure failure = readSettingsDocument(content, root)) {
    return failure.text;
  }
  return render(root);
}

struct Case {
  std::string_view name;
  std::string_view yaml;
  std::string_view expected;
};

void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.yaml), c.expected) << "case: " << c.name;
  }
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

TEST(ReadSettingsDocument, EmptyDocumentsGiveAnEmptyRoot) {
  expectCases({
      {"no bytes", "", "{}"},
      {"blank lines", "\n  \n\n", "{}"},
      {"comments only", "# one\n  # two\n", "{}"},
      {"document marker only", "---", "{}"},
      {"tilde only", "~", "{}"},
      {"null only", "null\n", "{}"},
      {"tagged null root", "!!null ''\n", "{}"},
  });
}

TEST(ReadSettingsDocument, ValuesKeepTheirKinds) {
  expectCases({
      {"settings-like",
       "settings:\n  locale: en_US\n  volume: 0.75\n  ids: [1, 2]\n",
       R"({"settings": {"ids": [1, 2], "locale": "en_US", "volume": f0.75}})"},
      {"quoted and block scalars are never resolved",
       "a: '12'\nb: \"true\"\nc: |\n  123\nd: >\n  null\n",
       R"({"a": "12", "b": "true", "c": "123\n", "d": "null\n"})"},
      {"timestamps stay text", "t: 2001-12-14\n", R"({"t": "2001-12-14"})"},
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
  DocValue* settings = root.find(DocValue(std::string("settings")));
  ASSERT_NE(settings, nullptr);
  std::get<DocMapping>(settings->data)
      .set(DocValue(std::string("locale")), DocValue(std::string("zh_TW")));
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

TEST(ReadSettingsDocument, LibyamlFailuresWithTheirLines) {
  expectCases({
      {"scanner fault on the first line", "a: @x\n",
       "yaml: found character that cannot start any token"},
      {"scanner fault on line 1, problem on line 2", "a: \"x\n",
       "yaml: line 2: found unexpected end of stream"},
      {"scanner fault on the second line", "a: 1\nb: @x\n",
       "yaml: line 2: found character that cannot start any token"},
      {"parser fault on the third line shows line 2", "a: 1\nb: 2\n- c\n",
       "yaml: line 2: did not find expected key"},
      {"invalid UTF-8 has no line", "a: 1\nb: \xFF\n",
       "yaml: invalid leading UTF-8 octet"},
      {"a fault in the second document is not reported", "a: 1\n---\nb: [\n",
       R"({"a": 1})"},
  });
}

// The whole document is parsed before anything it holds is judged: a fault
// further on wins over what the pairs before it would have failed with.
TEST(ReadSettingsDocument, AFaultFurtherOnWinsOverConversionFailures) {
  expectCases({
      {"a tag that does not fit", "a: !!int abc\nb: 1\nc: @x\n",
       "yaml: line 3: found character that cannot start any token"},
      {"invalid base64", "a: !!binary '!'\nb: [1\n",
       "yaml: line 2: did not find expected ',' or ']'"},
      {"an invalid key", "m: {[a]: 1}\nb: *nowhere\n",
       "yaml: unknown anchor 'nowhere' referenced"},
      {"a merge of a scalar", "m: {<<: 1}\nb: \xFF\n",
       "yaml: invalid leading UTF-8 octet"},
      {"type errors", "[a]: 1\n{k: v}: 2\nb: @x\n",
       "yaml: line 3: found character that cannot start any token"},
      {"the first conversion failure, when the syntax holds",
       "a: !!int abc\nm: {[a]: 1}\nb: 1\n",
       "yaml: cannot decode !!str `abc` as a !!int"},
  });
}

std::string utf16(std::string_view utf8, bool bigEndian) {
  std::u16string units;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? b : b & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    if (c >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
  }
  std::string out;
  for (char16_t u : u"\uFEFF" + units) {
    char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
  }
  return out;
}

TEST(ReadSettingsDocument, EncodingsWithByteOrderMark) {
  const std::string text =
      "settings:\r\n  locale: \xE4\xB8\xAD\xE6\x96\x87\r\n"
      "  mark: \xF0\x9F\x98\x80\r\n";
  const std::string expected =
      "{\"settings\": {\"locale\": \"\xE4\xB8\xAD\xE6\x96\x87\", "
      "\"mark\": \"\xF0\x9F\x98\x80\"}}";
  EXPECT_EQ(read("\xEF\xBB\xBF" + text), expected) << "UTF-8, CR LF";
  EXPECT_EQ(read(utf16(text, false)), expected) << "UTF-16LE";
  EXPECT_EQ(read(utf16(text, true)), expected) << "UTF-16BE";
}

// The depth of the innermost value, found without recursion.
std::size_t depthOf(const DocValue& root) {
  std::size_t depth = 0;
  const DocValue* v = &root;
  while (!v->isScalar()) {
    ++depth;
    if (v->kind() == Kind::sequence) {
      const auto& items = std::get<DocSequence>(v->data);
      if (items.empty()) {
        break;
      }
      v = &items.back();
    } else {
      const auto& pairs = std::get<DocMapping>(v->data).pairs;
      if (pairs.empty()) {
        break;
      }
      v = &pairs.back().value;
    }
  }
  return depth;
}

std::string flowSequences(int depth) {
  return repeat("[", depth) + "x" + repeat("]", depth);
}

TEST(ReadSettingsDocument, NestingUpToTheLimitReads) {
  const std::string flowMaps = repeat("{a: ", 10000) + "x" + repeat("}", 10000);
  // Under a key the first "- " continues the mapping's level.
  const std::string blockSeqs = "- " + repeat("- ", 9999) + "x\n";
  const std::pair<std::string, std::size_t> cases[] = {
      {"deep: " + flowSequences(10000) + "\n", 10000},
      {"deep: " + flowMaps + "\n", 10000},
      {"deep:\n" + blockSeqs, 10000},
      // Aliases nest copies of deep nodes inside each other.
      {"a: &a " + flowSequences(9999) + "\nb: &b " + repeat("[", 9999) + "*a" +
           repeat("]", 9999) + "\nc: " + repeat("[", 9999) + "*b" +
           repeat("]", 9999) + "\n",
       3 * 9999},
  };
  for (const auto& [yaml, depth] : cases) {
    RootMapping root;
    Failure failure = readSettingsDocument(yaml, root);
    ASSERT_FALSE(failure) << failure.text << "\n" << yaml.substr(0, 40);
    std::size_t deepest = 0;
    for (const DocPair& pair : root.pairs) {
      deepest = std::max(deepest, depthOf(pair.value));
    }
    EXPECT_EQ(deepest, depth) << yaml.substr(0, 40);
  }
}

TEST(ReadSettingsDocument, NestingBeyondTheLimitFails) {
  const std::string exceeded = "exceeded max depth of 10000";
  expectCases({
      {"flow sequences on line 1", flowSequences(10001), "yaml: " + exceeded},
      {"flow sequences on line 3",
       "a: 1\nb: 2\ndeep: " + flowSequences(10001) + "\n",
       "yaml: line 3: " + exceeded},
      {"flow sequences one per line",
       "deep: [\n" + repeat(" [\n", 10000) + " x" + repeat("]", 10001),
       "yaml: line 10001: " + exceeded},
      {"flow mappings",
       "deep: " + repeat("{a: ", 10001) + "x" + repeat("}", 10001),
       "yaml: " + exceeded},
      {"block sequences as the document", repeat("- ", 10001) + "x\n",
       "yaml: " + exceeded},
      {"block mappings, one per line",
       [] {
         std::string s;
         for (int i = 0; i < 10001; ++i) {
           s += std::string(i, ' ') + "a:\n";
         }
         return s;
       }(),
       "yaml: line 10001: " + exceeded},
      {"far beyond, with a fault after it", "a: " + repeat("[", 100000) + "@",
       "yaml: " + exceeded},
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
  EXPECT_EQ(std::get<DocSequence>(within.find(DocValue(std::string("b")))->data)
                .size(),
            1000u);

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
  const auto& b =
      std::get<DocSequence>(root.find(DocValue(std::string("b")))->data);
  ASSERT_EQ(b.size(), 100000u);
  EXPECT_EQ(render(b[99999]), "99999");
}

#ifdef LOL_CORPUS_DIR
// Expected outcomes of the hostile inputs, from the table of their README:
// "ok", "fail: TEXT" (TEXT must be part of the failure), "fail:" (any
// failure) or "either".
std::map<std::string, std::string> hostileOutcomes(
    const std::filesystem::path& readme) {
  std::map<std::string, std::string> outcomes;
  std::ifstream in(readme);
  std::string line;
  while (std::getline(in, line)) {
    // | `file` | yes | outcome | what |
    if (line.rfind("| `", 0) != 0) {
      continue;
    }
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    std::string cell;
    while (std::getline(row, cell, '|')) {
      cells.push_back(cell.substr(1, cell.size() - 2));
    }
    if (cells.size() >= 3 && cells[1] == "yes") {
      outcomes[cells[0].substr(1, cells[0].size() - 2)] = cells[2];
    }
  }
  return outcomes;
}

std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Nodes are freed in chunks of 4096 once converted. The padding lists put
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
  EXPECT_EQ(large.size(), small.size() + 3);
  for (const char* key : {"a", "b", "c", "d", "m"}) {
    const DocValue* got = large.find(DocValue(std::string(key)));
    ASSERT_NE(got, nullptr) << key;
    EXPECT_EQ(render(*got), render(*small.find(DocValue(std::string(key)))))
        << key;
  }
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
                             : "k" + std::to_string(i) + ": " + flow.value(1);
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
      RootMapping withoutPadding;
      for (const DocPair& pair : got.pairs) {
        if (!std::get<std::string>(pair.key.data).starts_with("pad")) {
          withoutPadding.set(pair.key, pair.value);
        }
      }
      ASSERT_EQ(got.size(), withoutPadding.size() + pairs) << plain;
      ASSERT_EQ(render(withoutPadding), render(expected)) << plain;
    }
  }
}

TEST(ReadSettingsDocument, Corpus) {
  namespace fs = std::filesystem;
  const fs::path corpus = LOL_CORPUS_DIR;
  ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
  const auto outcomes = hostileOutcomes(corpus / "hostile" / "README.md");
  ASSERT_GT(outcomes.size(), 30u);
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (entry.path().extension() != ".yaml") {
      continue;
    }
    ++files;
    const std::string name = entry.path().filename().string();
    RootMapping root;
    Failure failure = readSettingsDocument(fileBytes(entry.path()), root);
    if (failure) {
      EXPECT_EQ(failure.text.rfind("yaml: ", 0), 0u) << name;
    }
    if (entry.path().parent_path().filename() != "hostile") {
      continue;
    }
    auto expected = outcomes.find(name);
    ASSERT_NE(expected, outcomes.end()) << name << " is not in the README";
    const std::string& outcome = expected->second;
    if (outcome == "ok") {
      EXPECT_FALSE(failure) << name << ": " << failure.text;
    } else if (outcome.rfind("fail:", 0) == 0) {
      std::string text = outcome.substr(5);
      text.erase(0, text.find_first_not_of(' '));
      EXPECT_TRUE(failure) << name;
      EXPECT_NE(failure.text.find(text), std::string::npos)
          << name << ": " << failure.text;
    } else {
      EXPECT_EQ(outcome, "either") << name;
    }
  }
  EXPECT_GT(files, 400u);
}
#endif

}  // namespace
}  // namespace settingsdoc
