// The last stage of reading: the conversion of the node tree into the
// RootMapping and the DocValues below it, with an explicit stack of frames,
// one per collection or alias under way, each taken a step at a time.

#include "settingsdoc/conversion.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "settingsdoc/base64.h"
#include "settingsdoc/fatal.h"
#include "settingsdoc/keyliteral.h"
#include "settingsdoc/resolve.h"

namespace settingsdoc {
namespace {

// Display names of the wanted types in type error lines.
constexpr std::string_view kRootMappingName = "RootMapping";
constexpr std::string_view kTextName = "text";

// What a node is converted into.
enum class Target : std::uint8_t {
  root,     // the RootMapping
  rootKey,  // a text key of the RootMapping
  value,    // any DocValue: values, and keys below the root
  merge,    // the pairs of a mapping merged into a mapping being filled
};

enum class FrameKind : std::uint8_t { sequence, mapping, alias, mergeList };

// Which child a mapping frame is converting; done when the pair is done and
// the next one is still to be looked up.
enum class Phase : std::uint8_t { key, value, merge, done };

constexpr std::size_t kIntoRoot = static_cast<std::size_t>(-1);

// A collection or alias whose conversion is under way. Conversion keeps them
// on an explicit stack, so that nesting (deepened further by aliases) costs
// heap, not call frames.
struct Frame {
  FrameKind kind;
  Target target;  // what the frame's outcome is delivered as
  Phase phase = Phase::key;
  std::uint32_t node;
  // Sequence, mapping: the child to convert next (for a mapping, the key of
  // the next pair), or kNoNode after the last one.
  std::uint32_t next = kNoNode;
  // Merge list: the items still to merge are ConversionState::mergeItems from
  // here to the end, the one to merge next last.
  std::size_t items = 0;
  // The mapping that pairs are stored into: the frame of that index, or the
  // RootMapping.
  std::size_t into = kIntoRoot;
  DocValue value{};  // the collection built for a value slot
  DocValue key{};    // mapping: the converted key waiting for its value
};

}  // namespace

// Everything a Conversion holds.
struct ConversionState {
  Tree& tree;
  DocMapping& root;
  std::pmr::memory_resource& memory;  // the root's, for everything below it
  std::vector<Frame> frames = {};     // the innermost last
  std::vector<std::uint32_t> mergeItems = {};  // see Frame::items
  bool started = false;                        // the document's step is taken
  // Nodes converted so far, and those among them reached through an alias:
  // the alias budget.
  std::uint64_t visits = 0;
  std::uint64_t aliasVisits = 0;
  std::size_t aliasDepth = 0;  // aliases being expanded, one in another
  std::vector<std::string> typeErrors = {};
};

namespace {

// The result of converting one node: a value, or nothing when a type error
// skipped the node (and for targets that fill a mapping in place).
struct Outcome {
  DocValue value;
  bool present = true;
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

void countStep(ConversionState& c) {
  ++c.visits;
  if (c.aliasDepth > 0) {
    ++c.aliasVisits;
  }
  if (c.aliasVisits > 100 && c.visits > 1000 &&
      static_cast<double>(c.aliasVisits) / static_cast<double>(c.visits) >
          allowedAliasRatio(c.visits)) {
    fail("yaml: document contains excessive aliasing");
  }
}

void recordTypeError(ConversionState& c, std::size_t line, std::string_view tag,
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
  c.typeErrors.push_back(std::move(text));
}

// The first child of collection node n, or kNoNode when it has none.
std::uint32_t firstChild(const Tree& tree, std::uint32_t n) {
  return tree.nodes[n].childCount == 0 ? kNoNode : n + 1;
}

// The node after the pair whose key is node key: the next key, or kNoNode.
std::uint32_t afterPair(const Tree& tree, std::uint32_t key) {
  return tree.nodes[tree.nodes[key].next].next;
}

bool isMergeKey(const Tree& tree, std::uint32_t n) {
  const DocNode& node = tree.nodes[n];
  return node.kind == NodeKind::scalar && tree.nodes.text(n) == "<<" &&
         (node.plainImplicit || tree.tags[node.tagIndex] == kMergeTag);
}

// The pairs of node n when it is a mapping or an alias of one, else none.
std::size_t pairsOfMapping(const Tree& tree, std::uint32_t n) {
  const DocNode& node = tree.nodes[n].kind == NodeKind::alias
                            ? tree.nodes[tree.nodes[n].target]
                            : tree.nodes[n];
  return node.kind == NodeKind::mapping ? node.childCount / 2 : 0;
}

// The pairs that a merge key with value node n brings: those of the mapping
// it names, or of each mapping in the list it holds.
std::size_t mergedPairs(const Tree& tree, std::uint32_t n) {
  if (tree.nodes[n].kind != NodeKind::sequence) {
    return pairsOfMapping(tree, n);
  }
  std::size_t pairs = 0;
  for (std::uint32_t item = firstChild(tree, n); item != kNoNode;
       item = tree.nodes[item].next) {
    pairs += pairsOfMapping(tree, item);
  }
  return pairs;
}

// The most pairs that merges reserve room for ahead of their conversion. A
// list that names one large mapping many times brings its keys only once,
// and the alias budget is counted only as the merges are converted.
constexpr std::size_t kMostMergedPairsReserved = 1024;

// The pairs that mapping node n is likely to hold: its own and those its
// merge keys bring (duplicate keys make fewer, merges within merged
// mappings more). Reserved at once, they spare the mapping's storage from
// growing, which in the document's memory leaves the old storage unused.
std::size_t expectedPairs(const Tree& tree, std::uint32_t n) {
  std::size_t own = tree.nodes[n].childCount / 2;
  if (!tree.nodes[n].mayMerge) {
    return own;
  }
  std::size_t merged = 0;
  for (std::uint32_t key = firstChild(tree, n);
       key != kNoNode && merged < kMostMergedPairsReserved;
       key = afterPair(tree, key)) {
    if (isMergeKey(tree, key)) {
      merged += mergedPairs(tree, tree.nodes[key].next);
    }
  }
  return own + std::min(merged, kMostMergedPairsReserved);
}

// The text value of a scalar that resolved to resolvedTag: a binary value
// decoded (no longer known to be UTF-8), or the text as written. An untagged
// plain scalar that resolution left text is marked as such: written plain,
// it reads back the same, as long as it is no sexagesimal float, which
// writing puts in quotes.
DocValue textValue(ConversionState& c, const DocNode& node,
                   std::string_view tag, std::string_view resolvedTag,
                   std::string_view text) {
  if (resolvedTag == kBinaryTag) {
    return DocValue::textIn(c.memory, decodeBinary(text));
  }
  if (tag.empty() && node.plainImplicit && resolvedTag == kStrTag &&
      !isSexagesimalFloat(text)) {
    return DocValue::plainSafeTextIn(c.memory, text);
  }
  return DocValue::utf8TextIn(c.memory, text);
}

// Converts a scalar into value, which is null before; always done at once.
// False when the scalar is no value of its own (a root that is a scalar).
bool convertScalar(ConversionState& c, std::uint32_t n, Target target,
                   DocValue& value) {
  const DocNode& node = c.tree.nodes[n];
  std::string_view tag = c.tree.tags[node.tagIndex];
  std::string_view text = c.tree.nodes.text(n);
  std::string_view resolvedTag = kStrTag;
  // Quoted and block scalars without a tag are text as they stand.
  if (!tag.empty() || node.plainImplicit) {
    Resolved resolved;
    if (tag.empty()) {
      resolved = resolveUntagged(text);
    } else {
      Result<Resolved> checked = resolveScalar(tag, text);
      if (checked.failure) {
        fail(std::move(checked.failure.text));
      }
      resolved = checked.value;
    }
    resolvedTag = resolved.tag;
    // Booleans, integers and floats, the only values resolved apart from
    // the text.
    if (target == Target::value && resolved.value.kind() != Kind::null) {
      value = resolved.value;
      return true;
    }
  }
  bool isNull = resolvedTag == kNullTag;
  switch (target) {
    case Target::value:
      // Text, timestamps (kept as written), binary and unknown tags.
      if (!isNull) {
        value = textValue(c, node, tag, resolvedTag, text);
      }
      break;
    case Target::rootKey:
      // Root keys are text as written, whatever they resolved to.
      value = isNull ? DocValue::textIn(c.memory, {})
                     : textValue(c, node, tag, resolvedTag, text);
      break;
    case Target::root:
      if (resolvedTag == kBinaryTag) {
        decodeBinary(text);  // an invalid one is still fatal
      }
      if (!isNull) {
        recordTypeError(c, node.line, tag.empty() ? resolvedTag : tag, text,
                        kRootMappingName);
      }
      return false;
    case Target::merge:
      break;  // merges take mappings only, checked before
  }
  return true;
}

// Counts the step, then starts converting node index n against target.
// Returns true with out set when the conversion is done at once; false when
// it pushed a frame whose outcome is accepted later.
bool begin(ConversionState& c, std::uint32_t n, Target target, std::size_t into,
           Outcome& out) {
  countStep(c);
  DocNode& node = c.tree.nodes[n];
  switch (node.kind) {
    case NodeKind::scalar:
      out.present = convertScalar(c, n, target, out.value);
      return true;
    case NodeKind::alias:
      if (node.expanding) {
        fail("yaml: anchor '" + std::string(c.tree.nodes.text(n)) +
             "' value contains itself");
      }
      node.expanding = true;
      ++c.aliasDepth;
      c.frames.push_back({.kind = FrameKind::alias,
                          .target = target,
                          .node = n,
                          .into = into});
      return false;
    case NodeKind::sequence:
      if (target == Target::value) {
        c.frames.push_back(
            {.kind = FrameKind::sequence,
             .target = target,
             .node = n,
             .next = firstChild(c.tree, n),
             .value = DocValue::sequenceIn(c.memory, node.childCount)});
        return false;
      }
      recordTypeError(c, node.line, kSeqTag, {},
                      target == Target::root ? kRootMappingName : kTextName);
      out.present = false;
      return true;
    case NodeKind::mapping:
      if (target == Target::rootKey) {
        recordTypeError(c, node.line, kMapTag, {}, kTextName);
        out.present = false;
        return true;
      }
      if (target == Target::value) {
        into = c.frames.size();
        c.frames.push_back(
            {.kind = FrameKind::mapping,
             .target = target,
             .node = n,
             .next = firstChild(c.tree, n),
             .into = into,
             .value = DocValue::mappingIn(c.memory, expectedPairs(c.tree, n))});
      } else {
        c.frames.push_back({.kind = FrameKind::mapping,
                            .target = target,
                            .node = n,
                            .next = firstChild(c.tree, n),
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
          tree.nodes[node.target].kind == NodeKind::mapping);
}

// Starts merging node n, the value of a merge key, into the mapping at into.
// Always pushes a frame.
void beginMerge(ConversionState& c, std::uint32_t n, std::size_t into) {
  const DocNode& node = c.tree.nodes[n];
  if (node.kind == NodeKind::sequence) {
    // The list itself is no step; each of its items is, the last first.
    std::size_t items = c.mergeItems.size();
    for (std::uint32_t item = firstChild(c.tree, n); item != kNoNode;
         item = c.tree.nodes[item].next) {
      c.mergeItems.push_back(item);
    }
    c.frames.push_back({.kind = FrameKind::mergeList,
                        .target = Target::merge,
                        .node = n,
                        .items = items,
                        .into = into});
    return;
  }
  if (!isMappingOrAliasOfOne(c.tree, node)) {
    failMerge();
  }
  Outcome unused;
  begin(c, n, Target::merge, into, unused);
}

// Where the value of a child goes: an item onto its sequence, a key to wait
// for its value, a value with its key into the mapping being filled.
void storeItem(ConversionState& c, Frame& f, DocValue value) {
  f.value.sequence().push_back(c.memory, value);
}

void storeKey(Frame& f, DocValue value, bool present) {
  if (!present) {
    f.phase = Phase::done;  // a skipped key drops its pair
    return;
  }
  if (f.into != kIntoRoot && !value.isScalar()) {
    fail("yaml: invalid map key: " + renderKey(value));
  }
  f.key = value;
  f.phase = Phase::value;
}

void storeValue(ConversionState& c, Frame& f, DocValue value) {
  DocMapping& into =
      f.into == kIntoRoot ? c.root : c.frames[f.into].value.mapping();
  into.set(c.memory, f.key, value);
  f.key = DocValue();
  f.phase = Phase::done;
}

// Hands the outcome of a child to the innermost frame, whose child it is.
void deliver(ConversionState& c, DocValue value, bool present) {
  Frame& f = c.frames.back();
  switch (f.kind) {
    case FrameKind::sequence:
      storeItem(c, f, value);
      return;
    case FrameKind::mapping:
      switch (f.phase) {
        case Phase::key:
          storeKey(f, value, present);
          return;
        case Phase::value:
          storeValue(c, f, value);
          return;
        case Phase::merge:
          f.phase = Phase::done;
          return;
        case Phase::done:
          return;
      }
      return;
    case FrameKind::alias:
    case FrameKind::mergeList:
      return;  // an alias hands on what it gets; merges fill in place
  }
}

// Hands out to the innermost frame, finishing alias frames on the way.
void accept(ConversionState& c, const Outcome& out) {
  while (!c.frames.empty() && c.frames.back().kind == FrameKind::alias) {
    c.tree.nodes[c.frames.back().node].expanding = false;
    --c.aliasDepth;
    c.frames.pop_back();
  }
  if (!c.frames.empty()) {
    deliver(c, out.value, out.present);
  }
}

// Starts converting node n against target, and hands the outcome on at once
// when there is one.
void start(ConversionState& c, std::uint32_t n, Target target,
           std::size_t into) {
  Outcome out;
  if (begin(c, n, target, into, out)) {
    accept(c, out);
  }
}

// Converts node n, a child of the innermost frame, and hands the outcome to
// that frame. A scalar, as most nodes are, is converted and delivered at
// once; anything else gets a frame of its own, whose outcome accept hands
// on.
void convertChild(ConversionState& c, std::uint32_t n, Target target) {
  if (c.tree.nodes[n].kind != NodeKind::scalar) {
    start(c, n, target, 0);
    return;
  }
  countStep(c);
  DocValue value;
  bool present = convertScalar(c, n, target, value);
  deliver(c, value, present);
}

// Finishes the innermost frame and hands its outcome on.
void finish(ConversionState& c) {
  Outcome out{.value = c.frames.back().value};
  c.frames.pop_back();
  accept(c, out);
}

// Each advance takes one step of the innermost frame. The frame is reached
// by reference only until the first call that may push another onto the
// stack (and so move it); the outcome of that call finds it again as the
// innermost frame.

void advanceAlias(ConversionState& c) {
  const Frame& f = c.frames.back();
  // Only ever started once: its outcome pops it in accept.
  start(c, c.tree.nodes[f.node].target, f.target, f.into);
}

void advanceSequence(ConversionState& c) {
  Frame& f = c.frames.back();
  std::uint32_t item = f.next;
  if (item == kNoNode) {
    finish(c);
    return;
  }
  f.next = c.tree.nodes[item].next;
  convertChild(c, item, Target::value);
}

void advanceMergeList(ConversionState& c) {
  const Frame& f = c.frames.back();
  if (c.mergeItems.size() == f.items) {
    finish(c);
    return;
  }
  std::uint32_t item = c.mergeItems.back();
  c.mergeItems.pop_back();
  if (!isMappingOrAliasOfOne(c.tree, c.tree.nodes[item])) {
    failMerge();
  }
  start(c, item, Target::merge, f.into);
}

void advanceMapping(ConversionState& c) {
  Frame& f = c.frames.back();
  if (f.phase == Phase::done) {
    f.next = afterPair(c.tree, f.next);
    f.phase = Phase::key;
  }
  std::uint32_t key = f.next;
  if (key == kNoNode) {
    finish(c);
    return;
  }
  std::uint32_t value = c.tree.nodes[key].next;
  if (f.phase == Phase::value) {
    convertChild(c, value, Target::value);
  } else if (isMergeKey(c.tree, key)) {
    f.phase = Phase::merge;
    beginMerge(c, value, f.into);
  } else {
    convertChild(c, key, f.into == kIntoRoot ? Target::rootKey : Target::value);
  }
}

void advance(ConversionState& c) {
  switch (c.frames.back().kind) {
    case FrameKind::alias:
      advanceAlias(c);
      return;
    case FrameKind::sequence:
      advanceSequence(c);
      return;
    case FrameKind::mergeList:
      advanceMergeList(c);
      return;
    case FrameKind::mapping:
      advanceMapping(c);
      return;
  }
}

// Takes the document's step and starts the root, the first time only.
void startDocument(ConversionState& c) {
  if (!c.started) {
    c.started = true;
    countStep(c);  // the document
    start(c, c.tree.root, Target::root, kIntoRoot);
  }
}

// True when the outermost frame, the root mapping, has converted every pair
// that is built: the next pair is still to come.
bool waitsForPair(const ConversionState& c) {
  const Frame& f = c.frames.front();
  if (c.frames.size() != 1) {
    return false;
  }
  if (f.phase == Phase::done) {
    return afterPair(c.tree, f.next) == kNoNode;
  }
  return f.phase == Phase::key && f.next == kNoNode;
}

}  // namespace

Conversion::Conversion(Tree& tree, RootMapping& root)
    : state_(std::make_unique<ConversionState>(ConversionState{
          .tree = tree, .root = root.mapping(), .memory = root.memory()})) {}

Conversion::~Conversion() = default;

void Conversion::convertBuiltPairs() {
  ConversionState& c = *state_;
  startDocument(c);
  while (!c.frames.empty() && !waitsForPair(c)) {
    advance(c);
  }
}

void Conversion::convertRest() {
  ConversionState& c = *state_;
  startDocument(c);
  while (!c.frames.empty()) {
    advance(c);
  }
}

std::uint32_t Conversion::firstNodeStillNeeded() const {
  const Frame& f = state_->frames.front();
  return f.next == kNoNode ? f.node : f.next;
}

const std::vector<std::string>& Conversion::typeErrors() const {
  return state_->typeErrors;
}

}  // namespace settingsdoc
