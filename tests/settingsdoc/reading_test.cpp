// Reading as a whole: documents with nothing in them, the failure reported
// when several stages would fail, and the test corpus.

#include "settingsdoc/reading.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/allocationlimit.h"
#include "support/readcases.h"
#include "support/render.h"

namespace settingsdoc {
namespace {

using testsupport::expectCases;

TEST(ReadSettingsDocument, EmptyDocumentsGiveAnEmptyRoot) {
  expectCases({
      {"no bytes", "", "{}"},
      {"no bytes, nor an address for them", std::string_view(), "{}"},
      {"blank lines", "\n  \n\n", "{}"},
      {"comments only", "# one\n  # two\n", "{}"},
      {"document marker only", "---", "{}"},
      {"tilde only", "~", "{}"},
      {"null only", "null\n", "{}"},
      {"tagged null root", "!!null ''\n", "{}"},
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

// Memory that runs out ends the reading with its failure wherever it runs
// out (events, the tree, anchors and merges, conversion, the collected type
// errors, a failure text), whatever the reading would have ended with;
// nothing is thrown.
TEST(ReadSettingsDocument, EveryRefusedAllocationIsAFailure) {
  const std::string_view documents[] = {
      "settings: &s {locale: en_US, volume: 0.75, list: [a, b]}\n"
      "copy: {<<: *s, blob: !!binary aGVsbG8=}\n"
      "long: a text longer than a value that is kept inline\n"
      "when: 2001-12-14\n",
      "a: !!int abc\nb: !!float x\n",
      "a: !!int abc\nb: [1\n",
  };
  for (std::string_view yaml : documents) {
    SCOPED_TRACE(yaml);
    const std::string whole = testsupport::read(yaml);
    // The root is made first, as the tool makes it: its constructor throws
    // std::bad_alloc when memory is short, like any constructor.
    std::size_t requests = testsupport::sweepRefusals(
        [] { return RootMapping(); },
        [&](RootMapping& root) {
          Failure failure = readSettingsDocument(yaml, root);
          return std::pair(std::move(failure), std::move(root));
        },
        [&](const std::pair<Failure, RootMapping>& outcome, bool refused) {
          const auto& [failure, root] = outcome;
          if (refused) {
            EXPECT_EQ(failure.text, "yaml: out of memory");
          } else {
            EXPECT_EQ(failure ? failure.text : testsupport::render(root),
                      whole);
          }
        });
    EXPECT_GT(requests, 5u);
  }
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
