// Reading any bytes gives either a filled RootMapping and no failure, or
// one failure text that begins with "yaml: ". A success holds a well-formed
// tree, and reading the same bytes again gives the same outcome.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "settingsdoc/reading.h"

namespace {

using fuzzcheck::check;
using settingsdoc::RootMapping;

// A type error list is "yaml: unmarshal errors:" and, for each error, a line
// break, two spaces and "line <n>: cannot unmarshal ...".
void checkTypeErrorList(std::string_view text) {
  constexpr std::string_view kHead = "yaml: unmarshal errors:";
  constexpr std::string_view kLineHead = "\n  line ";
  text.remove_prefix(kHead.size());
  check(text.starts_with(kLineHead), "a type error list without a line", text);
  while (!text.empty()) {
    check(text.starts_with(kLineHead), "a malformed type error line", text);
    text.remove_prefix(kLineHead.size());
    std::size_t digits = text.find_first_not_of("0123456789");
    check(digits > 0 && digits != std::string_view::npos && text[0] != '0',
          "a type error line without a line number", text);
    text.remove_prefix(digits);
    check(text.starts_with(": cannot unmarshal "),
          "a malformed type error line", text);
    // The value text inside backquotes may hold line breaks of its own, so
    // the next error starts at the next "\n  line " after " into ".
    std::size_t into = text.find(" into ");
    check(into != std::string_view::npos, "a type error line without into",
          text);
    std::size_t next = text.find(kLineHead, into);
    text.remove_prefix(next == std::string_view::npos ? text.size() : next);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  RootMapping root;
  Failure failure = settingsdoc::readSettingsDocument(content, root);

  RootMapping again;
  Failure againFailure = settingsdoc::readSettingsDocument(content, again);
  check(failure.text == againFailure.text,
        "reading the same bytes twice gives different failures",
        failure.text + "\n----\n" + againFailure.text);

  if (failure) {
    check(failure.text.starts_with("yaml: "),
          "a failure text does not begin with \"yaml: \"", failure.text);
    check(failure.text.size() > 6, "an empty failure text after the prefix");
    if (failure.text.starts_with("yaml: unmarshal errors:")) {
      checkTypeErrorList(failure.text);
    }
    return 0;
  }
  fuzzcheck::checkStructure(root.mapping(), true);
  check(fuzzcheck::Canonical(false)(root.mapping()) ==
            fuzzcheck::Canonical(false)(again.mapping()),
        "reading the same bytes twice gives different trees");
  return 0;
}
