// For every input that reads: writing succeeds, writing the same root again
// gives the same text, the written text reads back to the same tree (up to the
// kind changes that writing makes on purpose), and writing that tree again
// gives the same bytes, unless key order leaves the order of some mapping open
// (or a negative zero, written "-0", came back as 0: then the bytes hold from
// the second writing on).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "settingsdoc/reading.h"
#include "settingsdoc/writing.h"

using fuzzcheck::check;
using fuzzcheck::excerpt;
using settingsdoc::RootMapping;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  RootMapping root;
  if (settingsdoc::readSettingsDocument(content, root)) {
    return 0;
  }

  Result<std::string> first = settingsdoc::writeSettingsDocument(root);
  check(!first.failure, "writing a tree that was read fails",
        first.failure.text +
            "\ntree: " + excerpt(fuzzcheck::Canonical(false)(root.mapping())));
  check(first.value.ends_with("\n"), "the written text does not end in LF",
        excerpt(first.value));

  // Writing reads the root and leaves it as it was; with the expected size
  // the tool gives, the text is the same.
  Result<std::string> again =
      settingsdoc::writeSettingsDocument(root, content.size());
  check(!again.failure && again.value == first.value,
        "writing the same root again gives another text",
        "first:\n" + excerpt(first.value) + "\nagain:\n" +
            excerpt(again.value + again.failure.text));

  RootMapping reread;
  Failure rereadFailure =
      settingsdoc::readSettingsDocument(first.value, reread);
  check(!rereadFailure, "the written text does not read back",
        rereadFailure.text + "\nwritten:\n" + excerpt(first.value));

  fuzzcheck::Canonical expected(true);
  std::string expectedText = expected(root.mapping());
  std::string rereadText = fuzzcheck::Canonical(false)(reread.mapping());
  check(expectedText == rereadText,
        "the written text reads back as another tree",
        "expected: " + excerpt(expectedText) + "\nread:     " +
            excerpt(rereadText) + "\nwritten:\n" + excerpt(first.value));

  Result<std::string> second = settingsdoc::writeSettingsDocument(reread);
  check(!second.failure, "writing the tree read back fails",
        second.failure.text);
  if (expected.merged || fuzzcheck::hasOpenOrder(root.mapping())) {
    return 0;  // the pairs written, or their order, may differ
  }
  if (expected.negativeZero) {
    // "-0" came back as 0 and is written "0" now; from here on the text
    // must stay as it is.
    RootMapping third;
    check(!settingsdoc::readSettingsDocument(second.value, third),
          "the text written twice does not read back", excerpt(second.value));
    Result<std::string> again = settingsdoc::writeSettingsDocument(third);
    check(!again.failure && again.value == second.value,
          "writing the tree read back twice gives other bytes",
          "second:\n" + excerpt(second.value) + "\nthird:\n" +
              excerpt(again.value));
    return 0;
  }
  check(first.value == second.value,
        "writing the tree read back gives other bytes",
        "first:\n" + excerpt(first.value) + "\nsecond:\n" +
            excerpt(second.value));
  return 0;
}
