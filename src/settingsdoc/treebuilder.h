#pragma once

#include <yaml.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "settingsdoc/eventsource.h"
#include "settingsdoc/nodestore.h"

namespace settingsdoc {

// The first document of a stream as nodes, for conversion to take over.
struct Tree {
  NodeStore nodes;
  std::vector<std::string> tags{std::string()};  // by DocNode::tagIndex
  std::uint32_t root = kNoNode;  // none when the stream holds no document
};

// Builds the tree of the first document of content into tree, a step at a
// time: a step ends when the root, a mapping, has one more pair built to its
// end, so that the pair can be converted while the rest is still to come.
// Nothing after the document's end is pulled, so later documents are never
// looked at. The builder marks in tree.nodes the nodes that an alias may
// reach again (NodeStore::keep). Not copyable.
class TreeBuilder {
 public:
  // content must outlive the builder.
  TreeBuilder(std::string_view content, Tree& tree);
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  // Builds on to the end of the root mapping's next pair (true), or to the
  // end of the document (false; then the tree is complete, and every later
  // call is false at once). A failure of the syntax, the nesting limit and
  // an alias of an unknown anchor throw Fatal.
  bool buildNextPair();

 private:
  // A collection whose end is still to come.
  struct Open {
    std::uint32_t node;
    std::uint32_t lastChild = kNoNode;
    bool anchored = false;
  };

  // Each returns true when the event completed a pair of the root mapping.
  bool addScalar(const yaml_event_t& e);
  void openCollection(const yaml_event_t& e);
  bool closeCollection();
  bool addAlias(const yaml_event_t& e);
  // Marks the mapping being built when the scalar e of two bytes, its key,
  // reads "<<".
  void noteMergeKey(const yaml_event_t& e);

  std::uint32_t addNode(NodeKind kind, const yaml_event_t& e);
  void anchor(const yaml_char_t* name, std::uint32_t node);
  // Marks in the node store what an alias may convert again: the nodes of
  // anchored node, complete by now (or every node, for the root).
  void keepForAliases(std::uint32_t node);
  bool completesRootPair() const;

  EventSource source_;
  Tree& tree_;
  std::unordered_map<std::string, std::uint32_t> anchors_;
  std::vector<Open> open_;  // the innermost last
  bool ended_ = false;      // the document, or the stream without one
};

}  // namespace settingsdoc
