// The second stage of reading: the tree builder, which turns the events of
// the first document into the nodes of a Tree, anchors resolved to the nodes
// they name, and tells after each pair of a root mapping that conversion
// may take that pair.

#include "settingsdoc/treebuilder.h"

#include <yaml.h>

#include <string>
#include <unordered_map>
#include <utility>

#include "settingsdoc/eventsource.h"
#include "settingsdoc/readfatal.h"

namespace settingsdoc {
namespace {

std::string_view asView(const yaml_char_t* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s))
           : std::string_view();
}

}  // namespace

void buildTree(std::string_view content, Tree& tree,
               const std::function<void()>& pairDone) {
  EventSource source(content);
  source.pull();  // stream start
  source.pull();
  if (source.event.type != YAML_DOCUMENT_START_EVENT) {
    return;  // stream end: no document
  }

  std::unordered_map<std::string, std::uint32_t> anchors;
  struct Open {
    std::uint32_t node;
    std::uint32_t lastChild = kNoNode;
    bool anchored = false;
  };
  std::vector<Open> open;

  auto addNode = [&](NodeKind kind) {
    std::uint32_t index = tree.nodes.add();
    DocNode& node = tree.nodes[index];
    node.kind = kind;
    // Lines beyond 32 bits would need a file of more than 4 GB.
    node.line = static_cast<std::uint32_t>(source.event.start_mark.line);
    if (open.empty()) {
      tree.root = index;
    } else {
      Open& parent = open.back();
      if (parent.lastChild != kNoNode) {
        tree.nodes[parent.lastChild].next = index;
      }
      parent.lastChild = index;
      ++tree.nodes[parent.node].childCount;
    }
    return index;
  };
  auto anchor = [&](const yaml_char_t* name, std::uint32_t index) {
    anchors.insert_or_assign(std::string(asView(name)), index);
  };
  // After a child of the root is done: a pair is complete when the root, a
  // mapping, has an even number of children.
  auto childDone = [&]() {
    if (open.size() == 1) {
      const DocNode& root = tree.nodes[tree.root];
      if (root.kind == NodeKind::mapping && root.childCount % 2 == 0) {
        pairDone();
      }
    }
  };

  do {
    source.pull();
    const yaml_event_t& e = source.event;
    switch (e.type) {
      case YAML_SCALAR_EVENT: {
        std::uint32_t index = addNode(NodeKind::scalar);
        tree.nodes.setText(index,
                           {reinterpret_cast<const char*>(e.data.scalar.value),
                            e.data.scalar.length});
        DocNode& node = tree.nodes[index];
        node.plainImplicit = e.data.scalar.plain_implicit != 0;
        if (e.data.scalar.tag) {
          node.tagIndex = static_cast<std::uint32_t>(tree.tags.size());
          tree.tags.emplace_back(asView(e.data.scalar.tag));
        }
        if (e.data.scalar.anchor) {
          anchor(e.data.scalar.anchor, index);
          // An alias further on may convert it again.
          tree.nodes.keep(index, index + 1);
        }
        childDone();
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        bool isSequence = e.type == YAML_SEQUENCE_START_EVENT;
        const yaml_char_t* name = isSequence ? e.data.sequence_start.anchor
                                             : e.data.mapping_start.anchor;
        std::uint32_t index =
            addNode(isSequence ? NodeKind::sequence : NodeKind::mapping);
        tree.nodes[index].childCount = 0;
        // Registered at once: an alias inside may denote the collection.
        if (name) {
          anchor(name, index);
          if (open.empty()) {
            // The root's pairs are converted while it is still open, and
            // an alias of the root converts them again from the first.
            tree.nodes.keepAll();
          }
        }
        open.push_back({.node = index, .anchored = name != nullptr});
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Open closing = open.back();
        open.pop_back();
        if (closing.anchored) {
          // An alias further on may convert it again, with all it holds.
          tree.nodes.keep(closing.node, tree.nodes.size());
        }
        if (open.empty()) {
          tree.complete = true;
        } else {
          childDone();
        }
        break;
      }
      case YAML_ALIAS_EVENT: {
        std::string_view name = asView(e.data.alias.anchor);
        auto found = anchors.find(std::string(name));
        if (found == anchors.end()) {
          fail("yaml: unknown anchor '" + std::string(name) + "' referenced");
        }
        std::uint32_t index = addNode(NodeKind::alias);
        tree.nodes.setText(index, name);
        tree.nodes[index].target = found->second;
        childDone();
        break;
      }
      default:
        break;
    }
  } while (!open.empty());
  tree.complete = true;
  source.pull();  // document end
}

}  // namespace settingsdoc
