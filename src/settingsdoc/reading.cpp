// Reading a settings document, the public entry: it runs the stages (events,
// then the tree built from them, then the tree's conversion into values),
// converting each pair of a root mapping as soon as it is built, and turns
// what ended the reading into its one failure text.

#include "settingsdoc/reading.h"

#include <optional>
#include <string>
#include <utility>

#include "settingsdoc/conversion.h"
#include "settingsdoc/fatal.h"
#include "settingsdoc/treebuilder.h"

namespace settingsdoc {

Failure readSettingsDocument(std::string_view content, RootMapping& root) {
  try {
    Tree tree;
    Conversion conversion(tree, root);
    // The pairs of a root mapping are converted as soon as each is built, but
    // the failure of a conversion waits for the end of the document: a fault
    // in the syntax further on is the one reported.
    std::optional<Fatal> conversionFailure;
    buildTree(content, tree, [&] {
      if (!conversionFailure) {
        try {
          convert(conversion);
        } catch (Fatal& fatal) {
          conversionFailure = std::move(fatal);
        }
      }
    });
    if (conversionFailure) {
      return {std::move(conversionFailure->text)};
    }
    if (tree.root == kNoNode) {
      return {};
    }
    convert(conversion);
    if (conversion.typeErrors.empty()) {
      return {};
    }
    std::string text = "yaml: unmarshal errors:";
    for (const std::string& line : conversion.typeErrors) {
      text += "\n  ";
      text += line;
    }
    return {std::move(text)};
  } catch (...) {
    return caughtFailure();
  }
}

}  // namespace settingsdoc
