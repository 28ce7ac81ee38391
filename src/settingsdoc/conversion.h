#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settingsdoc/docvalue.h"
#include "settingsdoc/treebuilder.h"

namespace settingsdoc {

struct ConversionState;  // conversion.cpp

// The conversion of a Tree into a RootMapping, which may be under way while
// the tree is still being built: the pairs of a root mapping are converted
// as they come. It expands aliases within their budget, applies merge keys,
// types scalars by their tags and decodes binary values. Fatal failures
// (aliases that contain themselves or exceed the budget, invalid keys,
// merges of anything but mappings, undecodable scalars) throw Fatal; values
// that do not fit where they stand are listed in typeErrors instead. Not
// copyable.
class Conversion {
 public:
  // Converts into root, whose memory every value below it takes its storage
  // from.
  Conversion(Tree& tree, RootMapping& root);
  ~Conversion();
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  // Converts the pairs of the root mapping that are built and not yet
  // converted. For a tree whose root is a mapping with a pair built since
  // the last call.
  void convertBuiltPairs();

  // Converts what is left, once the tree is complete.
  void convertRest();

  // Between two pairs of the root mapping, the first node that conversion
  // still reads (the key of the last pair it converted, which leads to the
  // next): the nodes before it are done with, unless an alias may reach
  // them.
  std::uint32_t firstNodeStillNeeded() const;

  // Lines "line N: cannot unmarshal ...", in the order found; they fail the
  // reading together once the document is converted.
  const std::vector<std::string>& typeErrors() const;

 private:
  std::unique_ptr<ConversionState> state_;
};

}  // namespace settingsdoc
