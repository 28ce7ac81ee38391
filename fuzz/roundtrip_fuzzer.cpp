// For every input that reads: writing succeeds, the written text reads back
// to the same tree (up to the kind changes that writing makes on purpose),
// and writing that tree again gives the same bytes, unless key order leaves
// the order of some mapping open.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "settingsdoc/reading.h"
#include "settingsdoc/writing.h"

namespace {

using fuzzcheck::check;
using fuzzcheck::excerpt;
using settingsdoc::DocMapping;
using settingsdoc::DocPair;
using settingsdoc::DocSequence;
using settingsdoc::DocValue;
using settingsdoc::Kind;
using settingsdoc::RootMapping;

// What a tree becomes when written and read back. A float with a whole value
// below one million is written without a decimal point and reads back as an
// integer (negative zero as 0). Keys change the same way, so two keys can
// become one (1 and 1.0); the one written later, in key order, wins, and
// `merged` is set.
DocValue normalised(const DocValue& v, bool& merged);

DocMapping normalisedMapping(const DocMapping& m, bool& merged) {
  DocMapping out;
  for (const DocPair* pair : settingsdoc::sortMappingKeys(m)) {
    std::size_t before = out.size();
    out.set(normalised(pair->key, merged), normalised(pair->value, merged));
    merged = merged || out.size() == before;
  }
  return out;
}

DocValue normalised(const DocValue& v, bool& merged) {
  switch (v.kind()) {
    case Kind::floating: {
      double d = std::get<double>(v.data);
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e6) {
        return DocValue(static_cast<std::int64_t>(d));
      }
      return v;
    }
    case Kind::sequence: {
      DocSequence out;
      for (const DocValue& item : std::get<DocSequence>(v.data)) {
        out.push_back(normalised(item, merged));
      }
      return DocValue(std::move(out));
    }
    case Kind::mapping:
      return DocValue(normalisedMapping(std::get<DocMapping>(v.data), merged));
    default:
      return v;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  RootMapping root;
  if (settingsdoc::readSettingsDocument(content, root)) {
    return 0;
  }

  Result<std::string> first = settingsdoc::writeSettingsDocument(root);
  check(!first.failure, "writing a tree that was read fails",
        first.failure.text + "\ntree: " + excerpt(testsupport::render(root)));
  check(first.value.ends_with("\n"), "the written text does not end in LF",
        excerpt(first.value));

  RootMapping reread;
  Failure rereadFailure =
      settingsdoc::readSettingsDocument(first.value, reread);
  check(!rereadFailure, "the written text does not read back",
        rereadFailure.text + "\nwritten:\n" + excerpt(first.value));

  bool merged = false;
  DocMapping expected = normalisedMapping(root, merged);
  std::string expectedText = testsupport::render(expected);
  std::string rereadText = testsupport::render(reread);
  check(expectedText == rereadText,
        "the written text reads back as another tree",
        "expected: " + excerpt(expectedText) + "\nread:     " +
            excerpt(rereadText) + "\nwritten:\n" + excerpt(first.value));

  Result<std::string> second = settingsdoc::writeSettingsDocument(reread);
  check(!second.failure, "writing the tree read back fails",
        second.failure.text);
  if (merged || fuzzcheck::hasOpenOrder(root)) {
    return 0;  // the written order, or the pairs written, may differ
  }
  check(first.value == second.value,
        "writing the tree read back gives other bytes",
        "first:\n" + excerpt(first.value) + "\nsecond:\n" +
            excerpt(second.value));
  return 0;
}
