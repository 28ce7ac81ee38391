#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "settingsdoc/nodestore.h"

namespace settingsdoc {

// The first document of a stream as nodes, for conversion to take over.
struct Tree {
  NodeStore nodes;
  std::vector<std::string> tags{std::string()};  // by DocNode::tagIndex
  std::uint32_t root = kNoNode;  // none when the stream holds no document
  bool complete = false;         // the root node is built to its end
};

// Builds the tree of the first document of content; nothing after that
// document's end is pulled, so later documents are never looked at. When the
// root is a mapping, pairDone is called each time one of its pairs is built
// to the end, so that the pair can be converted while the rest is still to
// come. A failure of the syntax, the nesting limit and an alias of an
// unknown anchor throw Fatal.
void buildTree(std::string_view content, Tree& tree,
               const std::function<void()>& pairDone);

}  // namespace settingsdoc
