#include "settingsdoc/reading.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "settingsdoc/resolve.h"

namespace settingsdoc {
namespace {

// How many flow collections, and separately how many block indentation
// levels, may be open at once. Bounds the depth of the tree and of the work
// over it; LibYAML 0.2.5 has no limit of its own.
constexpr std::ptrdiff_t kMaxNesting = 10000;

// Display names of the wanted types in type error lines.
constexpr std::string_view kRootMappingName = "RootMapping";
constexpr std::string_view kTextName = "text";

// A failure that ends the whole reading; thrown inside this file only and
// turned into the result by readSettingsDocument.
struct Fatal {
  std::string text;
};

[[noreturn]] void fail(std::string text) { throw Fatal{std::move(text)}; }

struct Parser {
  yaml_parser_t raw;
  Parser() {
    if (!yaml_parser_initialize(&raw)) {
      throw std::bad_alloc();
    }
  }
  ~Parser() { yaml_parser_delete(&raw); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

// The event last pulled; each pull releases the one before.
struct Event {
  yaml_event_t raw{};
  bool held = false;
  Event() = default;
  ~Event() { release(); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  void release() {
    if (held) {
      yaml_event_delete(&raw);
      held = false;
    }
  }
};

// "yaml: ", the line part when the line is not 0, and the problem text.
std::string lineFailure(std::size_t line, const char* problem) {
  std::string text = "yaml: ";
  if (line != 0) {
    text += "line " + std::to_string(line) + ": ";
  }
  text += problem ? problem : "unknown problem parsing YAML content";
  return text;
}

std::string libyamlFailure(const yaml_parser_t& p) {
  std::size_t line = 0;
  // Reader errors carry no position at all, only a byte offset.
  if (p.error != YAML_READER_ERROR) {
    std::size_t problemLine = p.problem_mark.line;
    if (problemLine != 0) {
      line = p.error == YAML_SCANNER_ERROR ? problemLine + 1 : problemLine;
    } else {
      line = p.context_mark.line;
    }
  }
  return lineFailure(line, p.problem);
}

// Looks for a token that opened flow level or block indentation level
// kMaxNesting + 1 and returns its line through line. The scanner reads
// ahead of the parser as long as a simple key may still begin at the head of
// its token queue, so its levels may already be far past the event just
// returned; every queued token is accounted for by walking the queue back
// from the scanner's present levels. A collection start is handed to the
// parser only together with its own start event, so a crossing that is no
// longer queued was made by the token of event (if any).
bool findNestingOverflow(const yaml_parser_t& p, const yaml_event_t* event,
                         std::size_t& line) {
  std::ptrdiff_t queued = p.tokens.tail - p.tokens.head;
  std::ptrdiff_t flow = p.flow_level;
  std::ptrdiff_t block = p.indents.top - p.indents.start;
  // A level can have been at most this far above its present value within
  // the queue; usually that settles it without a walk.
  if (flow + queued <= kMaxNesting && block + queued <= kMaxNesting) {
    return false;
  }
  bool found = false;
  for (const yaml_token_t* t = p.tokens.tail; t != p.tokens.head;) {
    --t;
    // flow and block are the levels just after t.
    switch (t->type) {
      case YAML_FLOW_SEQUENCE_START_TOKEN:
      case YAML_FLOW_MAPPING_START_TOKEN:
        if (flow == kMaxNesting + 1) {
          line = t->start_mark.line;
          found = true;
        }
        --flow;
        break;
      case YAML_FLOW_SEQUENCE_END_TOKEN:
      case YAML_FLOW_MAPPING_END_TOKEN:
        ++flow;
        break;
      case YAML_BLOCK_SEQUENCE_START_TOKEN:
      case YAML_BLOCK_MAPPING_START_TOKEN:
        if (block == kMaxNesting + 1) {
          line = t->start_mark.line;
          found = true;
        }
        --block;
        break;
      case YAML_BLOCK_END_TOKEN:
        ++block;
        break;
      default:
        break;
    }
  }
  if (!found && event && (flow > kMaxNesting || block > kMaxNesting)) {
    line = event->start_mark.line;
    found = true;
  }
  return found;
}

// Pulls the next event into event, releasing the one it held. Every LibYAML
// failure and the nesting limit end the reading here.
void pull(Parser& parser, Event& event) {
  event.release();
  bool ok = yaml_parser_parse(&parser.raw, &event.raw);
  event.held = ok;
  std::size_t line = 0;
  if (findNestingOverflow(parser.raw, ok ? &event.raw : nullptr, line)) {
    // A scanner failure: the problem line plus one, none on the first line.
    fail(lineFailure(line == 0 ? 0 : line + 1, "exceeded max depth of 10000"));
  }
  if (!ok) {
    fail(libyamlFailure(parser.raw));
  }
}

enum class NodeKind : std::uint8_t { scalar, sequence, mapping, alias };

constexpr std::uint32_t kNoNode = 0xFFFFFFFF;

// Nodes are created in document order, so a collection's first child is the
// node right after it, and each child links to the next.
struct DocNode {
  std::uint32_t line = 0;  // where the node starts, counted from 0
  std::uint32_t next = kNoNode;  // the next child of the same collection
  // Scalar: its content as LibYAML delivers it. Alias: the anchor name.
  // Both lie in the text buffer of the node's chunk, from text on.
  std::uint32_t text = 0;
  // Scalar, alias: the bytes of that text. Sequence, mapping: the number of
  // children so far, for a mapping key, value, key, value...
  std::uint32_t size = 0;
  // Scalar: the tag's index in Tree::tags, 0 for none. Alias: the target.
  std::uint32_t ref = 0;
  NodeKind kind = NodeKind::scalar;
  bool plainImplicit : 1 = false;
  bool expanding : 1 = false;  // alias: its expansion is in progress
};

// Nodes in creation order, in chunks of 256, each chunk with a buffer that
// holds the texts of its nodes. Once conversion is done with a chunk it is
// reused for the nodes to come, unless keep has marked it: a large document
// need not hold all of its nodes at once. Small chunks keep few nodes alive
// for the sake of a few anchored ones among them.
class NodeStore {
 public:
  static constexpr unsigned kShift = 8;
  static constexpr std::uint32_t kChunk = 1u << kShift;
  static constexpr std::uint32_t kMask = kChunk - 1;

  NodeStore() = default;
  ~NodeStore() {
    for (Chunk& chunk : chunks_) {
      ::operator delete(chunk.nodes);
    }
    for (Chunk& chunk : spare_) {
      ::operator delete(chunk.nodes);
    }
  }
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
        .substr(node.text, node.size);
  }
  // Stores s as the text of node i. Offsets are 32-bit: a chunk with texts
  // of 4 GiB and more is refused as too much memory.
  void setText(std::uint32_t i, std::string_view s) {
    std::string& texts = chunks_[i >> kShift].texts;
    if (s.size() > UINT32_MAX - texts.size()) {
      throw std::bad_alloc();
    }
    DocNode& node = (*this)[i];
    node.text = static_cast<std::uint32_t>(texts.size());
    node.size = static_cast<std::uint32_t>(s.size());
    texts.append(s);
  }

  // Nodes from first to end (exclusive) may be needed again, whatever
  // conversion has passed: releaseBefore keeps their chunks.
  void keep(std::uint32_t first, std::uint32_t end) {
    std::size_t last = (end - 1) >> kShift;
    if (kept_.size() <= last) {
      kept_.resize(last + 1, false);
    }
    for (std::size_t c = first >> kShift; c <= last; ++c) {
      kept_[c] = true;
    }
  }

  // Every node may be needed again.
  void keepAll() { keepAll_ = true; }

  // Takes back for reuse the chunks that lie wholly before node index end,
  // except the one that holds node index also and those that keep has
  // marked; their nodes must not be used again.
  void releaseBefore(std::uint32_t end, std::uint32_t also) {
    if (keepAll_) {
      return;
    }
    std::size_t below = std::min<std::size_t>(end >> kShift, chunks_.size());
    for (; releasedUpTo_ < below; ++releasedUpTo_) {
      Chunk& chunk = chunks_[releasedUpTo_];
      bool kept = releasedUpTo_ < kept_.size() && kept_[releasedUpTo_];
      if (kept || releasedUpTo_ == also >> kShift) {
        continue;
      }
      // DocNode is trivially destructible: nothing to do for the nodes.
      chunk.texts.clear();
      spare_.push_back(std::move(chunk));
      chunk = Chunk();
    }
  }

 private:
  static_assert(std::is_trivially_destructible_v<DocNode>);

  struct Chunk {
    DocNode* nodes = nullptr;
    std::string texts;
  };

  static DocNode* allocate(std::uint32_t count) {
    return static_cast<DocNode*>(::operator new(sizeof(DocNode) * count));
  }

  void grow() {
    // The slot first, so that a failing allocation leaves nothing behind.
    chunks_.emplace_back();
    if (spare_.empty()) {
      chunks_.back().nodes = allocate(kChunk);
    } else {
      chunks_.back() = std::move(spare_.back());
      spare_.pop_back();
    }
    capacity_ += kChunk;
  }

  std::vector<Chunk> chunks_;
  std::vector<Chunk> spare_;  // released, for reuse
  std::vector<bool> kept_;    // by chunk: see keep
  bool keepAll_ = false;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
  std::size_t releasedUpTo_ = 0;  // chunks below this one are done with
};

struct Tree {
  NodeStore nodes;
  std::vector<std::string> tags{std::string()};
  std::uint32_t root = kNoNode;  // none when the stream holds no document
  bool complete = false;         // the root node is built to its end
};

std::string_view asView(const yaml_char_t* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s))
           : std::string_view();
}

// Builds the tree of the stream's first document; nothing after that
// document's end is pulled, so later documents are never looked at. When the
// root is a mapping, pairDone is called each time one of its pairs is built
// to the end, so that the pair can be converted while the rest is still to
// come.
template <typename PairDone>
void buildTree(std::string_view content, Tree& tree, PairDone&& pairDone) {
  // LibYAML takes an empty input for a stream whose first line is missing
  // and reports nothing useful; one line break reads as the empty stream.
  if (content.empty()) {
    content = "\n";
  }
  Parser parser;
  yaml_parser_set_input_string(
      &parser.raw, reinterpret_cast<const unsigned char*>(content.data()),
      content.size());
  Event event;
  pull(parser, event);  // stream start
  pull(parser, event);
  if (event.raw.type != YAML_DOCUMENT_START_EVENT) {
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
    node.line = static_cast<std::uint32_t>(event.raw.start_mark.line);
    if (open.empty()) {
      tree.root = index;
    } else {
      Open& parent = open.back();
      if (parent.lastChild != kNoNode) {
        tree.nodes[parent.lastChild].next = index;
      }
      parent.lastChild = index;
      ++tree.nodes[parent.node].size;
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
      if (root.kind == NodeKind::mapping && root.size % 2 == 0) {
        pairDone();
      }
    }
  };

  do {
    pull(parser, event);
    const yaml_event_t& e = event.raw;
    switch (e.type) {
      case YAML_SCALAR_EVENT: {
        std::uint32_t index = addNode(NodeKind::scalar);
        tree.nodes.setText(index,
                           {reinterpret_cast<const char*>(e.data.scalar.value),
                            e.data.scalar.length});
        DocNode& node = tree.nodes[index];
        node.plainImplicit = e.data.scalar.plain_implicit != 0;
        if (e.data.scalar.tag) {
          node.ref = static_cast<std::uint32_t>(tree.tags.size());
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
        tree.nodes[index].ref = found->second;
        childDone();
        break;
      }
      default:
        break;
    }
  } while (!open.empty());
  tree.complete = true;
  pull(parser, event);  // document end
}

// What a node is converted into.
enum class Target : std::uint8_t {
  root,     // the RootMapping
  rootKey,  // a text key of the RootMapping
  value,    // any DocValue: values, and keys below the root
  merge,    // the pairs of a mapping merged into a mapping being filled
};

// Collections and aliases whose conversion is under way. Conversion keeps
// them on an explicit stack, so that nesting (deepened further by aliases)
// costs heap, not call frames.
enum class FrameKind : std::uint8_t { sequence, mapping, alias, mergeList };
// Which child a mapping frame is converting.
// Which child a mapping frame is converting; done when the pair is done and
// the next one is still to be looked up.
enum class Phase : std::uint8_t { key, value, merge, done };

constexpr std::size_t kIntoRoot = static_cast<std::size_t>(-1);

struct Frame {
  FrameKind kind;
  Target target;  // what the frame's outcome is delivered as
  Phase phase = Phase::key;
  std::uint32_t node;
  // Sequence, mapping: the child to convert next (for a mapping, the key of
  // the next pair), or kNoNode after the last one.
  std::uint32_t next = kNoNode;
  // Merge list: the items still to merge are DocReader::mergeItems from
  // here to the end, the one to merge next last.
  std::size_t items = 0;
  // The mapping that pairs are stored into: the frame of that index, or the
  // RootMapping.
  std::size_t into = kIntoRoot;
  DocValue value{};  // the collection built for a value slot
  DocValue key{};    // mapping: the converted key waiting for its value
};

// The result of converting one node: a value, or nothing when a type error
// skipped the node (and for targets that fill a mapping in place).
struct Outcome {
  DocValue value;
  bool present = true;
};

struct DocReader {
  Tree& tree;
  RootMapping& root;
  std::vector<Frame> frames{};
  std::vector<std::uint32_t> mergeItems{};
  bool started = false;  // the document's step is taken
  std::uint64_t visits = 0;
  std::uint64_t aliasVisits = 0;
  std::size_t aliasDepth = 0;
  std::vector<std::string> typeErrors{};
};

// The share of alias visits that the alias budget allows after n visits.
double allowedAliasRatio(std::uint64_t n) {
  if (n <= 400000) {
    return 0.99;
  }
  if (n >= 4000000) {
    return 0.10;
  }
  return 0.99 - 0.89 * (static_cast<double>(n - 400000) / 3600000.0);
}

void countStep(DocReader& r) {
  ++r.visits;
  if (r.aliasDepth > 0) {
    ++r.aliasVisits;
  }
  if (r.aliasVisits > 100 && r.visits > 1000 &&
      static_cast<double>(r.aliasVisits) / static_cast<double>(r.visits) >
          allowedAliasRatio(r.visits)) {
    fail("yaml: document contains excessive aliasing");
  }
}

void recordTypeError(DocReader& r, std::size_t line, std::string_view tag,
                     std::string_view value, std::string_view wanted) {
  std::string text = "line " + std::to_string(line + 1) +
                     ": cannot unmarshal " + shortTag(tag);
  if (tag != kSeqTag && tag != kMapTag) {
    text += " `";
    if (value.size() > 10) {
      text.append(value.substr(0, 7));
      text += "...";
    } else {
      text.append(value);
    }
    text += '`';
  }
  text += " into ";
  text += wanted;
  r.typeErrors.push_back(std::move(text));
}

int base64Digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return -1;
}

[[noreturn]] void failBinary() {
  fail("yaml: !!binary value contains invalid base64 data");
}

// Standard Base64 with "=" padding; line breaks anywhere are skipped.
std::string decodeBinary(std::string_view encoded) {
  std::string digits;
  digits.reserve(encoded.size());
  for (char c : encoded) {
    if (c != '\r' && c != '\n') {
      digits += c;
    }
  }
  if (digits.size() % 4 != 0) {
    failBinary();
  }
  std::string out;
  out.reserve(digits.size() / 4 * 3);
  for (std::size_t i = 0; i < digits.size(); i += 4) {
    bool last = i + 4 == digits.size();
    int padding = 0;
    if (last && digits[i + 3] == '=') {
      padding = digits[i + 2] == '=' ? 2 : 1;
    }
    std::uint32_t bits = 0;
    for (int j = 0; j < 4 - padding; ++j) {
      int d = base64Digit(static_cast<unsigned char>(digits[i + j]));
      if (d < 0) {
        failBinary();
      }
      bits |= static_cast<std::uint32_t>(d) << (18 - 6 * j);
    }
    out += static_cast<char>(bits >> 16);
    if (padding < 2) {
      out += static_cast<char>((bits >> 8) & 0xFF);
    }
    if (padding < 1) {
      out += static_cast<char>(bits & 0xFF);
    }
  }
  return out;
}

void appendScalarLiteral(std::string& out, const DocValue& v) {
  switch (v.kind()) {
    case Kind::null:
      out += "null";
      break;
    case Kind::boolean:
      out += std::get<bool>(v.data) ? "true" : "false";
      break;
    case Kind::integer:
      out += std::to_string(std::get<std::int64_t>(v.data));
      break;
    case Kind::unsignedInteger:
      out += std::to_string(std::get<std::uint64_t>(v.data));
      break;
    case Kind::floating: {
      char buf[32];
      auto end = std::to_chars(buf, buf + sizeof buf, std::get<double>(v.data));
      out.append(buf, end.ptr);
      break;
    }
    case Kind::text:
      out += '"';
      for (char c : std::get<std::string>(v.data)) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
          out += '\\';
          out += c;
        } else if (c == '\n') {
          out += "\\n";
        } else if (c == '\t') {
          out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\x";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
      }
      out += '"';
      break;
    case Kind::sequence:
    case Kind::mapping:
      break;
  }
}

// A key as a literal for "invalid map key": the type's name and the content
// in braces, e.g. DocSequence{"a", 1} or DocMapping{"k": DocSequence{}}.
// Keys may be nested as deep as any value, so this walks with a stack.
std::string renderKey(const DocValue& key) {
  struct Open {
    const DocValue* value;
    std::size_t next;
  };
  std::string out;
  std::vector<Open> open;
  auto enter = [&](const DocValue& v) {
    if (v.kind() == Kind::sequence) {
      out += "DocSequence{";
      open.push_back({&v, 0});
    } else if (v.kind() == Kind::mapping) {
      out += "DocMapping{";
      open.push_back({&v, 0});
    } else {
      appendScalarLiteral(out, v);
    }
  };
  enter(key);
  while (!open.empty()) {
    const DocValue& v = *open.back().value;
    std::size_t i = open.back().next++;
    std::size_t size = v.kind() == Kind::sequence
                           ? std::get<DocSequence>(v.data).size()
                           : std::get<DocMapping>(v.data).size();
    if (i == size) {
      out += '}';
      open.pop_back();
      continue;
    }
    if (i > 0) {
      out += ", ";
    }
    if (v.kind() == Kind::sequence) {
      enter(std::get<DocSequence>(v.data)[i]);
    } else {
      const DocPair& pair = std::get<DocMapping>(v.data).pairs[i];
      appendScalarLiteral(out, pair.key);
      out += ": ";
      enter(pair.value);
    }
  }
  return out;
}

DocMapping& mappingAt(DocReader& r, std::size_t into) {
  return into == kIntoRoot ? r.root
                           : std::get<DocMapping>(r.frames[into].value.data);
}

// The first child of collection node n, or kNoNode when it has none.
std::uint32_t firstChild(const Tree& tree, std::uint32_t n) {
  return tree.nodes[n].size == 0 ? kNoNode : n + 1;
}

// The node after the pair whose key is node key: the next key, or kNoNode.
std::uint32_t afterPair(const Tree& tree, std::uint32_t key) {
  return tree.nodes[tree.nodes[key].next].next;
}

bool isMergeKey(const Tree& tree, std::uint32_t n) {
  const DocNode& node = tree.nodes[n];
  return node.kind == NodeKind::scalar && tree.nodes.text(n) == "<<" &&
         (node.plainImplicit || tree.tags[node.ref] == kMergeTag);
}

// Converts a scalar; always done at once.
void convertScalar(DocReader& r, std::uint32_t n, Target target,
                   Outcome& out) {
  const DocNode& node = r.tree.nodes[n];
  std::string_view tag = r.tree.tags[node.ref];
  std::string_view text = r.tree.nodes.text(n);
  std::string_view resolvedTag = kStrTag;
  DocValue resolvedValue;
  // Quoted and block scalars without a tag are text as they stand.
  if (!tag.empty() || node.plainImplicit) {
    Result<Resolved> resolved = resolveScalar(tag, text);
    if (resolved.failure) {
      fail(std::move(resolved.failure.text));
    }
    resolvedTag = resolved.value.tag;
    resolvedValue = std::move(resolved.value.value);
  }
  bool isNull = resolvedTag == kNullTag;
  bool isBinary = resolvedTag == kBinaryTag;
  auto takeText = [&]() -> std::string {
    return isBinary ? decodeBinary(text) : std::string(text);
  };
  switch (target) {
    case Target::value:
      // out.value starts out null.
      if (resolvedValue.kind() != Kind::null) {
        // Booleans, integers and floats, the only values resolved apart
        // from the text.
        out.value = std::move(resolvedValue);
      } else if (!isNull) {
        // Text, timestamps (kept as written), binary and unknown tags.
        out.value.data.emplace<std::string>(takeText());
      }
      break;
    case Target::rootKey:
      // Root keys are text as written, whatever they resolved to.
      if (isNull) {
        out.value.data.emplace<std::string>();
      } else {
        out.value.data.emplace<std::string>(takeText());
      }
      break;
    case Target::root:
      if (isBinary) {
        decodeBinary(text);  // an invalid one is still fatal
      }
      if (!isNull) {
        recordTypeError(r, node.line, tag.empty() ? resolvedTag : tag,
                        text, kRootMappingName);
      }
      out.present = false;
      break;
    case Target::merge:
      break;  // merges take mappings only, checked before
  }
}

// Counts the step, then starts converting node index n against target.
// Returns true with out set when the conversion is done at once; false when
// it pushed a frame whose outcome is accepted later.
bool begin(DocReader& r, std::uint32_t n, Target target, std::size_t into,
           Outcome& out) {
  countStep(r);
  DocNode& node = r.tree.nodes[n];
  switch (node.kind) {
    case NodeKind::scalar:
      convertScalar(r, n, target, out);
      return true;
    case NodeKind::alias:
      if (node.expanding) {
        fail("yaml: anchor '" + std::string(r.tree.nodes.text(n)) +
             "' value contains itself");
      }
      node.expanding = true;
      ++r.aliasDepth;
      r.frames.push_back({.kind = FrameKind::alias,
                          .target = target,
                          .node = n,
                          .into = into});
      return false;
    case NodeKind::sequence:
      if (target == Target::value) {
        DocSequence items;
        items.reserve(node.size);
        r.frames.push_back({.kind = FrameKind::sequence,
                            .target = target,
                            .node = n,
                            .next = firstChild(r.tree, n),
                            .value = DocValue(std::move(items))});
        return false;
      }
      recordTypeError(r, node.line, kSeqTag, {},
                      target == Target::root ? kRootMappingName : kTextName);
      out.present = false;
      return true;
    case NodeKind::mapping:
      if (target == Target::rootKey) {
        recordTypeError(r, node.line, kMapTag, {}, kTextName);
        out.present = false;
        return true;
      }
      if (target == Target::value) {
        DocMapping pairs;
        pairs.pairs.reserve(node.size / 2);
        into = r.frames.size();
        r.frames.push_back({.kind = FrameKind::mapping,
                            .target = target,
                            .node = n,
                            .next = firstChild(r.tree, n),
                            .into = into,
                            .value = DocValue(std::move(pairs))});
      } else {
        r.frames.push_back({.kind = FrameKind::mapping,
                            .target = target,
                            .node = n,
                            .next = firstChild(r.tree, n),
                            .into = target == Target::root ? kIntoRoot : into});
      }
      return false;
  }
  return true;
}

[[noreturn]] void failMerge() {
  fail("yaml: map merge requires map or sequence of maps as the value");
}

bool isMappingOrAliasOfOne(const Tree& tree, const DocNode& node) {
  return node.kind == NodeKind::mapping ||
         (node.kind == NodeKind::alias &&
          tree.nodes[node.ref].kind == NodeKind::mapping);
}

// Starts merging node n, the value of a merge key, into the mapping at into.
// Always pushes a frame.
void beginMerge(DocReader& r, std::uint32_t n, std::size_t into) {
  const DocNode& node = r.tree.nodes[n];
  if (node.kind == NodeKind::sequence) {
    // The list itself is no step; each of its items is, the last first.
    std::size_t items = r.mergeItems.size();
    for (std::uint32_t c = firstChild(r.tree, n); c != kNoNode;
         c = r.tree.nodes[c].next) {
      r.mergeItems.push_back(c);
    }
    r.frames.push_back({.kind = FrameKind::mergeList,
                        .target = Target::merge,
                        .node = n,
                        .items = items,
                        .into = into});
    return;
  }
  if (!isMappingOrAliasOfOne(r.tree, node)) {
    failMerge();
  }
  Outcome unused;
  begin(r, n, Target::merge, into, unused);
}

// Hands out to the innermost frame, finishing alias frames on the way.
void accept(DocReader& r, Outcome&& out) {
  while (!r.frames.empty()) {
    Frame& f = r.frames.back();
    switch (f.kind) {
      case FrameKind::alias:
        r.tree.nodes[f.node].expanding = false;
        --r.aliasDepth;
        r.frames.pop_back();
        continue;
      case FrameKind::sequence:
        std::get<DocSequence>(f.value.data).push_back(std::move(out.value));
        return;
      case FrameKind::mapping:
        switch (f.phase) {
          case Phase::key:
            if (!out.present) {
              f.phase = Phase::done;  // a skipped key drops its pair
              return;
            }
            if (f.into != kIntoRoot && !out.value.isScalar()) {
              fail("yaml: invalid map key: " + renderKey(out.value));
            }
            f.key = std::move(out.value);
            f.phase = Phase::value;
            return;
          case Phase::value:
            mappingAt(r, f.into).set(std::move(f.key), std::move(out.value));
            f.key.data.emplace<std::monostate>();
            [[fallthrough]];
          case Phase::merge:
            f.phase = Phase::done;
            return;
          case Phase::done:
            return;
        }
        return;
      case FrameKind::mergeList:
        return;
    }
  }
}

// Finishes the innermost frame and hands its outcome on.
void finish(DocReader& r) {
  Outcome out;
  out.value = std::move(r.frames.back().value);
  r.frames.pop_back();
  accept(r, std::move(out));
}

// Takes one step of the innermost frame: starts its next child or ends it.
void advance(DocReader& r) {
  Frame& f = r.frames.back();
  Outcome out;
  bool done = false;
  switch (f.kind) {
    case FrameKind::alias:
      // Only ever started once: its outcome pops it in accept.
      done = begin(r, r.tree.nodes[f.node].ref, f.target, f.into, out);
      break;
    case FrameKind::sequence: {
      std::uint32_t item = f.next;
      if (item == kNoNode) {
        finish(r);
        return;
      }
      f.next = r.tree.nodes[item].next;
      done = begin(r, item, Target::value, 0, out);
      break;
    }
    case FrameKind::mergeList: {
      if (r.mergeItems.size() == f.items) {
        finish(r);
        return;
      }
      std::uint32_t item = r.mergeItems.back();
      r.mergeItems.pop_back();
      if (!isMappingOrAliasOfOne(r.tree, r.tree.nodes[item])) {
        failMerge();
      }
      done = begin(r, item, Target::merge, f.into, out);
      break;
    }
    case FrameKind::mapping: {
      if (f.phase == Phase::done) {
        f.next = afterPair(r.tree, f.next);
        f.phase = Phase::key;
      }
      std::uint32_t key = f.next;
      if (key == kNoNode) {
        finish(r);
        return;
      }
      std::uint32_t value = r.tree.nodes[key].next;
      if (r.frames.size() == 1 && f.phase == Phase::key) {
        // Between two pairs of the outermost mapping every node before this
        // key is converted: what no alias can reach is freed, and the
        // nodes of the pairs to come reuse its memory.
        r.tree.nodes.releaseBefore(key, f.node);
      }
      if (f.phase == Phase::value) {
        done = begin(r, value, Target::value, 0, out);
      } else if (isMergeKey(r.tree, key)) {
        f.phase = Phase::merge;
        beginMerge(r, value, f.into);
      } else {
        done = begin(r, key,
                     f.into == kIntoRoot ? Target::rootKey : Target::value, 0,
                     out);
      }
      break;
    }
  }
  if (done) {
    accept(r, std::move(out));
  }
}

// True when the outermost frame, the root mapping, is between two pairs and
// the next pair is still to be built.
bool waitsForPair(const DocReader& r) {
  const Frame& f = r.frames.front();
  if (r.tree.complete || r.frames.size() != 1) {
    return false;
  }
  if (f.phase == Phase::done) {
    return afterPair(r.tree, f.next) == kNoNode;
  }
  return f.phase == Phase::key && f.next == kNoNode;
}

// Converts the tree as far as it is built: to the end once it is complete,
// else up to the next pair of the root mapping.
void convert(DocReader& r) {
  if (!r.started) {
    r.started = true;
    countStep(r);  // the document
    Outcome unused;
    if (begin(r, r.tree.root, Target::root, kIntoRoot, unused)) {
      return;  // a scalar or sequence root, done at once
    }
  }
  while (!r.frames.empty() && !waitsForPair(r)) {
    advance(r);
  }
}

}  // namespace

Failure readSettingsDocument(std::string_view content, RootMapping& root) {
  try {
    Tree tree;
    DocReader r{.tree = tree, .root = root};
    // The pairs of a root mapping are converted as soon as each is built, but
    // the failure of a conversion waits for the end of the document: a fault
    // in the syntax further on is the one reported.
    std::optional<Fatal> conversionFailure;
    buildTree(content, tree, [&] {
      if (!conversionFailure) {
        try {
          convert(r);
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
    convert(r);
    if (r.typeErrors.empty()) {
      return {};
    }
    std::string text = "yaml: unmarshal errors:";
    for (const std::string& line : r.typeErrors) {
      text += "\n  ";
      text += line;
    }
    return {std::move(text)};
  } catch (Fatal& fatal) {
    return {std::move(fatal.text)};
  } catch (const std::bad_alloc&) {
    return {"yaml: out of memory"};
  }
}

}  // namespace settingsdoc
