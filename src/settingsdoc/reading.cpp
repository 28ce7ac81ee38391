// Reading a settings document, the public entry, and the order of its
// stages: events become a tree, and the tree's root mapping is converted a
// pair at a time as the pairs are built, the nodes of each pair released for
// the pairs to come once it is converted; then the rest is converted, and
// what ended the reading becomes its one failure text.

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
    TreeBuilder builder(content, tree);
    Conversion conversion(tree, root);
    // The pairs of a root mapping are converted as soon as each is built, but
    // the failure of a conversion waits for the end of the document: a fault
    // in the syntax further on is the one reported.
    std::optional<Fatal> conversionFailure;
    while (builder.buildNextPair()) {
      if (!conversionFailure) {
        try {
          conversion.convertBuiltPairs();
          tree.nodes.releaseBefore(conversion.firstNodeStillNeeded());
        } catch (Fatal& fatal) {
          conversionFailure = std::move(fatal);
        }
      }
    }
    if (conversionFailure) {
      return {std::move(conversionFailure->text)};
    }
    if (tree.root != kNoNode) {
      conversion.convertRest();
    }
    if (conversion.typeErrors().empty()) {
      return {};
    }
    std::string text = "yaml: unmarshal errors:";
    for (const std::string& line : conversion.typeErrors()) {
      text += "\n  ";
      text += line;
    }
    return {std::move(text)};
  } catch (...) {
    return caughtFailure();
  }
}

}  // namespace settingsdoc
