#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "settingsdoc/docvalue.h"
#include "settingsdoc/treebuilder.h"

namespace settingsdoc {

struct Frame;  // a collection or alias being converted; conversion.cpp

// The conversion of a Tree into a RootMapping, under way while the tree is
// still being built: each call of convert takes it as far as the tree
// allows. Not copyable.
struct Conversion {
  Conversion(Tree& tree, RootMapping& root);
  ~Conversion();
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  Tree& tree;
  RootMapping& root;
  std::vector<Frame> frames;              // the innermost last
  std::vector<std::uint32_t> mergeItems;  // see Frame::items
  bool started = false;                   // the document's step is taken
  // Nodes converted so far, and those among them reached through an alias:
  // the alias budget.
  std::uint64_t visits = 0;
  std::uint64_t aliasVisits = 0;
  std::size_t aliasDepth = 0;  // aliases being expanded, one in another
  // Lines "line N: cannot unmarshal ...", in the order found; they fail the
  // reading together once the document is converted.
  std::vector<std::string> typeErrors;
};

// Converts the tree as far as it is built: to the end once it is complete,
// else up to the next pair of the root mapping. Nodes and chunks that no
// alias can reach again are handed back to tree.nodes on the way. Fatal
// failures (aliases that contain themselves or exceed the budget, invalid
// keys, merges of anything but mappings, undecodable scalars) throw Fatal.
void convert(Conversion& conversion);

}  // namespace settingsdoc
