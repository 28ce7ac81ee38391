// The last stage of reading: the conversion of the node tree into the
// RootMapping and the DocValues below it. It expands aliases within their
// budget, applies merge keys, types scalars by their tags, decodes binary
// values, and collects the type errors of values that do not fit where they
// stand.

#include "settingsdoc/conversion.h"

#include <string_view>
#include <utility>

#include "settingsdoc/base64.h"
#include "settingsdoc/keyliteral.h"
#include "settingsdoc/readfatal.h"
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

}  // namespace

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
  // Merge list: the items still to merge are Conversion::mergeItems from
  // here to the end, the one to merge next last.
  std::size_t items = 0;
  // The mapping that pairs are stored into: the frame of that index, or the
  // RootMapping.
  std::size_t into = kIntoRoot;
  DocValue value{};  // the collection built for a value slot
  DocValue key{};    // mapping: the converted key waiting for its value
};

Conversion::Conversion(Tree& tree, RootMapping& root)
    : tree(tree), root(root) {}

Conversion::~Conversion() = default;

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

void countStep(Conversion& c) {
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

void recordTypeError(Conversion& c, std::size_t line, std::string_view tag,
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

DocMapping& mappingAt(Conversion& c, std::size_t into) {
  return into == kIntoRoot ? c.root
                           : c.frames[into].value.mapping();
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

// The text value of a scalar. An untagged plain scalar that resolution left
// text is marked as such: written plain, it reads back the same, as long as
// it is no sexagesimal float, which writing puts in quotes.
DocValue textValue(std::string_view tag, bool plainImplicit,
                   std::string_view resolvedTag, std::string_view text) {
  if (tag.empty() && plainImplicit && resolvedTag == kStrTag &&
      !isSexagesimalFloat(text)) {
    return DocValue::plainSafeText(text);
  }
  return DocValue(text);
}

// Converts a scalar into value, which is null before; always done at once.
// False when the scalar is no value of its own (a root that is a scalar).
bool convertScalar(Conversion& c, std::uint32_t n, Target target,
                   DocValue& value) {
  const DocNode& node = c.tree.nodes[n];
  std::string_view tag = c.tree.tags[node.tagIndex];
  std::string_view text = c.tree.nodes.text(n);
  std::string_view resolvedTag = kStrTag;
  // Quoted and block scalars without a tag are text as they stand.
  if (!tag.empty() || node.plainImplicit) {
    Result<Resolved> resolved = resolveScalar(tag, text);
    if (resolved.failure) {
      fail(std::move(resolved.failure.text));
    }
    resolvedTag = resolved.value.tag;
    // Booleans, integers and floats, the only values resolved apart from
    // the text.
    if (target == Target::value && resolved.value.value.kind() != Kind::null) {
      value = std::move(resolved.value.value);
      return true;
    }
  }
  bool isNull = resolvedTag == kNullTag;
  bool isBinary = resolvedTag == kBinaryTag;
  switch (target) {
    case Target::value:
      // Text, timestamps (kept as written), binary and unknown tags, made
      // in place.
      if (isBinary) {
        value = DocValue(decodeBinary(text));
      } else if (!isNull) {
        value = textValue(tag, node.plainImplicit, resolvedTag, text);
      }
      break;
    case Target::rootKey:
      // Root keys are text as written, whatever they resolved to.
      if (isBinary) {
        value = DocValue(decodeBinary(text));
      } else if (isNull) {
        value = DocValue(std::string_view());
      } else {
        value = textValue(tag, node.plainImplicit, resolvedTag, text);
      }
      break;
    case Target::root:
      if (isBinary) {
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
bool begin(Conversion& c, std::uint32_t n, Target target, std::size_t into,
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
        DocSequence items;
        items.reserve(node.childCount);
        c.frames.push_back({.kind = FrameKind::sequence,
                            .target = target,
                            .node = n,
                            .next = firstChild(c.tree, n),
                            .value = DocValue(std::move(items))});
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
        DocMapping pairs;
        pairs.pairs.reserve(node.childCount / 2);
        into = c.frames.size();
        c.frames.push_back({.kind = FrameKind::mapping,
                            .target = target,
                            .node = n,
                            .next = firstChild(c.tree, n),
                            .into = into,
                            .value = DocValue(std::move(pairs))});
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
void beginMerge(Conversion& c, std::uint32_t n, std::size_t into) {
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

// Hands out to the innermost frame, finishing alias frames on the way.
void accept(Conversion& c, Outcome&& out) {
  while (!c.frames.empty()) {
    Frame& f = c.frames.back();
    switch (f.kind) {
      case FrameKind::alias:
        c.tree.nodes[f.node].expanding = false;
        --c.aliasDepth;
        c.frames.pop_back();
        continue;
      case FrameKind::sequence:
        f.value.sequence().push_back(std::move(out.value));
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
            mappingAt(c, f.into).set(std::move(f.key), std::move(out.value));
            f.key = DocValue();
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
void finish(Conversion& c) {
  Outcome out;
  out.value = std::move(c.frames.back().value);
  c.frames.pop_back();
  accept(c, std::move(out));
}

// Takes one step of the innermost frame: starts its next child or ends it.
void advance(Conversion& c) {
  Frame& f = c.frames.back();
  Outcome out;
  bool done = false;
  switch (f.kind) {
    case FrameKind::alias:
      // Only ever started once: its outcome pops it in accept.
      done = begin(c, c.tree.nodes[f.node].target, f.target, f.into, out);
      break;
    case FrameKind::sequence: {
      std::uint32_t item = f.next;
      if (item == kNoNode) {
        finish(c);
        return;
      }
      f.next = c.tree.nodes[item].next;
      if (c.tree.nodes[item].kind == NodeKind::scalar) {
        // Scalars, most items, are converted in their place: no outcome
        // to hand on.
        countStep(c);
        auto& items = f.value.sequence();
        convertScalar(c, item, Target::value, items.emplace_back());
        return;
      }
      done = begin(c, item, Target::value, 0, out);
      break;
    }
    case FrameKind::mergeList: {
      if (c.mergeItems.size() == f.items) {
        finish(c);
        return;
      }
      std::uint32_t item = c.mergeItems.back();
      c.mergeItems.pop_back();
      if (!isMappingOrAliasOfOne(c.tree, c.tree.nodes[item])) {
        failMerge();
      }
      done = begin(c, item, Target::merge, f.into, out);
      break;
    }
    case FrameKind::mapping: {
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
      if (c.frames.size() == 1 && f.phase == Phase::key) {
        // Between two pairs of the outermost mapping every node before this
        // key is converted: what no alias can reach is freed, and the
        // nodes of the pairs to come reuse its memory.
        c.tree.nodes.releaseBefore(key, f.node);
      }
      // A scalar key or value, the most common, is converted in its place
      // as well: a scalar key is always valid, and always present.
      if (f.phase == Phase::value) {
        if (c.tree.nodes[value].kind == NodeKind::scalar) {
          countStep(c);
          DocValue converted;
          convertScalar(c, value, Target::value, converted);
          mappingAt(c, f.into).set(std::move(f.key), std::move(converted));
          f.key = DocValue();
          f.phase = Phase::done;
          return;
        }
        done = begin(c, value, Target::value, 0, out);
      } else if (isMergeKey(c.tree, key)) {
        f.phase = Phase::merge;
        beginMerge(c, value, f.into);
      } else if (c.tree.nodes[key].kind == NodeKind::scalar) {
        countStep(c);
        convertScalar(c, key,
                      f.into == kIntoRoot ? Target::rootKey : Target::value,
                      f.key);
        f.phase = Phase::value;
        return;
      } else {
        done =
            begin(c, key, f.into == kIntoRoot ? Target::rootKey : Target::value,
                  0, out);
      }
      break;
    }
  }
  if (done) {
    accept(c, std::move(out));
  }
}

// True when the outermost frame, the root mapping, is between two pairs and
// the next pair is still to be built.
bool waitsForPair(const Conversion& c) {
  const Frame& f = c.frames.front();
  if (c.tree.complete || c.frames.size() != 1) {
    return false;
  }
  if (f.phase == Phase::done) {
    return afterPair(c.tree, f.next) == kNoNode;
  }
  return f.phase == Phase::key && f.next == kNoNode;
}

}  // namespace

void convert(Conversion& c) {
  if (!c.started) {
    c.started = true;
    countStep(c);  // the document
    Outcome unused;
    if (begin(c, c.tree.root, Target::root, kIntoRoot, unused)) {
      return;  // a scalar or sequence root, done at once
    }
  }
  while (!c.frames.empty() && !waitsForPair(c)) {
    advance(c);
  }
}

}  // namespace settingsdoc
