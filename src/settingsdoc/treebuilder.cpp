// The second stage of reading: the tree builder, which turns the events of
// the first document into the nodes of a Tree, anchors resolved to the nodes
// they name, and stops after each pair of a root mapping so that conversion
// may take that pair.

#include "settingsdoc/treebuilder.h"

#include <utility>

#include "settingsdoc/fatal.h"

namespace settingsdoc {
namespace {

std::string_view asView(const yaml_char_t* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s))
           : std::string_view();
}

}  // namespace

TreeBuilder::TreeBuilder(std::string_view content, Tree& tree)
    : source_(content), tree_(tree) {
  source_.pull();  // stream start
  source_.pull();
  // Else the stream ends without a document.
  ended_ = source_.event.type != YAML_DOCUMENT_START_EVENT;
}

bool TreeBuilder::buildNextPair() {
  while (!ended_) {
    source_.pull();
    const yaml_event_t& e = source_.event;
    bool pairDone = false;
    switch (e.type) {
      case YAML_SCALAR_EVENT:
        pairDone = addScalar(e);
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        openCollection(e);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        pairDone = closeCollection();
        break;
      case YAML_ALIAS_EVENT:
        pairDone = addAlias(e);
        break;
      default:
        break;
    }
    if (open_.empty()) {
      source_.pull();  // document end
      ended_ = true;
    } else if (pairDone) {
      return true;
    }
  }
  return false;
}

inline bool TreeBuilder::addScalar(const yaml_event_t& e) {
  std::uint32_t index = addNode(NodeKind::scalar, e);
  tree_.nodes.setText(index,
                      {reinterpret_cast<const char*>(e.data.scalar.value),
                       e.data.scalar.length});
  DocNode& node = tree_.nodes[index];
  node.plainImplicit = e.data.scalar.plain_implicit != 0;
  if (e.data.scalar.length == 2) [[unlikely]] {
    noteMergeKey(e);
  }
  if (e.data.scalar.tag) {
    node.tagIndex = static_cast<std::uint32_t>(tree_.tags.size());
    tree_.tags.emplace_back(asView(e.data.scalar.tag));
  }
  if (e.data.scalar.anchor) {
    anchor(e.data.scalar.anchor, index);
    keepForAliases(index);
  }
  return completesRootPair();
}

void TreeBuilder::noteMergeKey(const yaml_event_t& e) {
  if (e.data.scalar.value[0] != '<' || e.data.scalar.value[1] != '<' ||
      open_.empty()) {
    return;
  }
  DocNode& parent = tree_.nodes[open_.back().node];
  // A key is the odd child of its mapping.
  if (parent.kind == NodeKind::mapping && parent.childCount % 2 == 1) {
    parent.mayMerge = true;
  }
}

inline void TreeBuilder::openCollection(const yaml_event_t& e) {
  bool isSequence = e.type == YAML_SEQUENCE_START_EVENT;
  const yaml_char_t* name =
      isSequence ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
  bool isRoot = open_.empty();
  std::uint32_t index =
      addNode(isSequence ? NodeKind::sequence : NodeKind::mapping, e);
  tree_.nodes[index].childCount = 0;
  // Registered at once: an alias inside may denote the collection.
  if (name) {
    anchor(name, index);
    if (isRoot) {
      keepForAliases(index);
    }
  }
  open_.push_back({.node = index, .anchored = name != nullptr});
}

inline bool TreeBuilder::closeCollection() {
  Open closing = open_.back();
  open_.pop_back();
  if (closing.anchored && closing.node != tree_.root) {
    keepForAliases(closing.node);
  }
  return completesRootPair();
}

inline bool TreeBuilder::addAlias(const yaml_event_t& e) {
  std::string_view name = asView(e.data.alias.anchor);
  auto found = anchors_.find(std::string(name));
  if (found == anchors_.end()) {
    fail("yaml: unknown anchor '" + std::string(name) + "' referenced");
  }
  std::uint32_t index = addNode(NodeKind::alias, e);
  tree_.nodes.setText(index, name);
  tree_.nodes[index].target = found->second;
  return completesRootPair();
}

inline std::uint32_t TreeBuilder::addNode(NodeKind kind,
                                          const yaml_event_t& e) {
  std::uint32_t index = tree_.nodes.add();
  DocNode& node = tree_.nodes[index];
  node.kind = kind;
  // Lines beyond 32 bits would need a file of more than 4 GB.
  node.line = static_cast<std::uint32_t>(e.start_mark.line);
  if (open_.empty()) {
    tree_.root = index;
  } else {
    Open& parent = open_.back();
    if (parent.lastChild != kNoNode) {
      tree_.nodes[parent.lastChild].next = index;
    }
    parent.lastChild = index;
    ++tree_.nodes[parent.node].childCount;
  }
  return index;
}

void TreeBuilder::keepForAliases(std::uint32_t node) {
  if (node == tree_.root) {
    // The root's pairs are converted while it is still open, and an alias
    // of the root converts them again from the first.
    tree_.nodes.keepAll();
  } else {
    // Complete now: its nodes are those added since it.
    tree_.nodes.keep(node, tree_.nodes.size());
  }
}

inline void TreeBuilder::anchor(const yaml_char_t* name, std::uint32_t node) {
  anchors_.insert_or_assign(std::string(asView(name)), node);
}

// After a child of the root is done: a pair is complete when the root, a
// mapping, has an even number of children.
inline bool TreeBuilder::completesRootPair() const {
  if (open_.size() != 1) {
    return false;
  }
  const DocNode& root = tree_.nodes[tree_.root];
  return root.kind == NodeKind::mapping && root.childCount % 2 == 0;
}

}  // namespace settingsdoc
