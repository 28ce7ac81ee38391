#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace settingsdoc {

// The node kinds of the document tree; an alias stays a node of its own.
enum class NodeKind : std::uint8_t { scalar, sequence, mapping, alias };

// The index of no node: after a last child, or a root not yet built.
constexpr std::uint32_t kNoNode = 0xFFFFFFFF;

// Nodes are created in document order, so a collection's first child is the
// node right after it, and each child links to the next.
struct DocNode {
  std::uint32_t line = 0;        // where the node starts, counted from 0
  std::uint32_t next = kNoNode;  // the next child of the same collection
  // Scalar: its content as LibYAML delivers it. Alias: the anchor name. Both
  // lie in the text buffer of the node's chunk, from this offset on.
  std::uint32_t textOffset = 0;
  union {
    std::uint32_t textLength = 0;  // scalar, alias: the bytes of its text
    // Sequence, mapping: the children so far, for a mapping key, value,
    // key, value... Set to 0 when the collection is made.
    std::uint32_t childCount;
  };
  union {
    std::uint32_t tagIndex = 0;  // scalar: in Tree::tags, 0 for none
    std::uint32_t target;        // alias: the node of its anchor
  };
  NodeKind kind = NodeKind::scalar;
  bool plainImplicit : 1 = false;
  bool expanding : 1 = false;  // alias: its expansion is in progress
  // Mapping: one of its keys reads "<<", which its tag may make a merge key.
  bool mayMerge : 1 = false;
};

// Nodes in creation order, in chunks of 256, each chunk with a buffer that
// holds the texts of its nodes.
//
// The release protocol: between two pairs of the root mapping, reading calls
// releaseBefore with the first node that conversion still needs, and every
// chunk wholly before that node is taken back for the nodes to come, except
// - the first chunk, which holds the root (always node 0, whose children
//   are counted into it while conversion takes its pairs), and
// - the chunks that keep marked: the tree builder marks the nodes of every
//   anchored node, once that node is complete, since an alias further on
//   may convert them again (and all of them with keepAll for an anchored
//   root, whose pairs are converted before it is complete).
// Nothing else decides what is released. A large document need not hold all
// of its nodes at once, and small chunks keep few nodes alive for the sake
// of a few anchored ones among them.
class NodeStore {
 public:
  static constexpr unsigned kShift = 8;
  static constexpr std::uint32_t kChunk = 1u << kShift;
  static constexpr std::uint32_t kMask = kChunk - 1;

  NodeStore() = default;
  ~NodeStore();
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;

  DocNode& operator[](std::uint32_t i) {
    return chunks_[i >> kShift].nodes[i & kMask];
  }
  const DocNode& operator[](std::uint32_t i) const {
    return chunks_[i >> kShift].nodes[i & kMask];
  }
  std::uint32_t size() const { return size_; }
  std::uint32_t add() {
    if (size_ == kNoNode) {
      throw std::bad_alloc();
    }
    if (size_ == capacity_) {
      grow();
    }
    new (&(*this)[size_]) DocNode();
    return size_++;
  }

  // The text of scalar or alias node i.
  std::string_view text(std::uint32_t i) const {
    const DocNode& node = (*this)[i];
    return std::string_view(chunks_[i >> kShift].texts)
        .substr(node.textOffset, node.textLength);
  }
  // Stores s as the text of node i. Offsets are 32-bit: a chunk with texts
  // of 4 GiB and more is refused as too much memory.
  void setText(std::uint32_t i, std::string_view s) {
    std::string& texts = chunks_[i >> kShift].texts;
    if (s.size() > UINT32_MAX - texts.size()) {
      throw std::bad_alloc();
    }
    DocNode& node = (*this)[i];
    node.textOffset = static_cast<std::uint32_t>(texts.size());
    node.textLength = static_cast<std::uint32_t>(s.size());
    texts.append(s);
  }

  // Nodes from first to end (exclusive) may be needed again, whatever
  // conversion has passed: releaseBefore keeps their chunks.
  void keep(std::uint32_t first, std::uint32_t end);

  // Every node may be needed again.
  void keepAll() { keepAll_ = true; }

  // Takes back for reuse the chunks that lie wholly before node index end,
  // except the first and those that keep has marked; their nodes must not be
  // used again.
  void releaseBefore(std::uint32_t end);

 private:
  static_assert(std::is_trivially_destructible_v<DocNode>);

  struct Chunk {
    DocNode* nodes = nullptr;
    std::string texts;
  };

  void grow();

  std::vector<Chunk> chunks_;
  std::vector<Chunk> spare_;  // released, for reuse
  std::vector<bool> kept_;    // by chunk: see keep
  bool keepAll_ = false;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
  // Chunks below this one are done with; it starts past the first, the
  // root's, which is never released.
  std::size_t releasedUpTo_ = 1;
};

}  // namespace settingsdoc
