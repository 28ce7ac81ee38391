#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "settingsdoc/docvalue.h"
#include "settingsdoc/keyorder.h"
#include "support/render.h"

namespace fuzzcheck {

using settingsdoc::DocMapping;
using settingsdoc::DocPair;
using settingsdoc::DocSequence;
using settingsdoc::DocValue;
using settingsdoc::Kind;

// Stops the run when a property does not hold: libFuzzer takes the abort as
// a crash and keeps the input that caused it.
[[noreturn]] inline void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\nPROPERTY FAILED: %.*s\n%.*s\n",
               static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool holds, std::string_view what,
                  std::string_view detail = {}) {
  if (!holds) {
    fail(what, detail);
  }
}

// At most this much of a long text goes into a failure report.
inline std::string excerpt(std::string_view text) {
  constexpr std::size_t kMax = 2000;
  std::string out(text.substr(0, kMax));
  if (text.size() > kMax) {
    out += "... (" + std::to_string(text.size()) + " bytes)";
  }
  return out;
}

// The structure that every tree read from a document has: scalar keys
// only, no two equal keys in one mapping, and every key found again through
// the mapping's lookup (which catches a broken slot table). Walks the tree
// without recursion, since trees may be 10000 levels deep.
inline void checkStructure(const DocMapping& root, bool rootKeysAreText) {
  std::vector<const DocMapping*> mappings = {&root};
  std::vector<const DocValue*> pending;
  auto visitMapping = [&](const DocMapping& m, bool textKeys) {
    for (const DocPair& pair : m.pairs()) {
      check(pair.key.isScalar(), "a mapping key is a collection",
            testsupport::render(pair.key));
      if (textKeys) {
        check(pair.key.kind() == Kind::text, "a root key is not text",
              testsupport::render(pair.key));
      }
      bool isNan =
          pair.key.kind() == Kind::floating && std::isnan(pair.key.floating());
      if (!isNan) {
        check(m.find(pair.key) == &pair.value,
              "a key is not found again, or is stored twice",
              testsupport::render(pair.key));
      }
      pending.push_back(&pair.value);
    }
  };
  visitMapping(root, rootKeysAreText);
  while (!pending.empty()) {
    const DocValue* v = pending.back();
    pending.pop_back();
    if (auto* s = v->ifSequence()) {
      for (const DocValue& item : *s) {
        pending.push_back(&item);
      }
    } else if (auto* m = v->ifMapping()) {
      visitMapping(*m, false);
    }
  }
}

// A tree as one line of text (the form of testsupport::render), made
// without recursion and without copying, since trees may be 10000 levels
// deep. Mapping pairs are sorted by their text, so equal trees give equal
// texts. With `normalise`, the text is that of the tree as it reads back
// after writing: a float with a whole value below one million becomes an
// integer (negative zero 0), and of keys that thereby become equal the one
// written last, in key order, wins; `merged` then turns true. A negative
// zero, written "-0", reads back as the integer 0, written "0": it turns
// `negativeZero` true.
class Canonical {
 public:
  explicit Canonical(bool normalise) : normalise_(normalise) {}
  bool merged = false;
  bool negativeZero = false;

  std::string operator()(const DocMapping& root) {
    std::vector<Frame> stack;
    stack.push_back(openMapping(root));
    for (;;) {
      Frame& top = stack.back();
      if (top.next < top.children.size()) {
        const DocValue& child = *top.children[top.next++];
        if (auto* s = child.ifSequence()) {
          stack.push_back(openSequence(*s));
        } else if (auto* m = child.ifMapping()) {
          stack.push_back(openMapping(*m));
        } else {
          top.parts.push_back(scalar(child));
        }
        continue;
      }
      std::string done = close(top);
      stack.pop_back();
      if (stack.empty()) {
        return done;
      }
      stack.back().parts.push_back(std::move(done));
    }
  }

 private:
  struct Frame {
    bool isMapping;
    std::vector<const DocValue*> children;  // items, or values in key order
    std::vector<std::string> keys;          // rendered keys, for mappings
    std::vector<std::string> parts;
    std::size_t next = 0;
  };

  std::string scalar(const DocValue& v) {
    if (normalise_ && v.kind() == Kind::floating) {
      double d = v.floating();
      if (d == 0 && std::signbit(d)) {
        negativeZero = true;
      }
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e6) {
        return testsupport::render(DocValue(static_cast<std::int64_t>(d)));
      }
    }
    return testsupport::render(v);
  }

  Frame openSequence(const DocSequence& s) {
    Frame f{false, {}, {}, {}, 0};
    for (const DocValue& item : s) {
      f.children.push_back(&item);
    }
    return f;
  }

  Frame openMapping(const DocMapping& m) {
    Frame f{true, {}, {}, {}, 0};
    std::vector<const DocPair*> order;
    if (normalise_) {
      order = settingsdoc::sortMappingKeys(m);
    } else {
      for (const DocPair& pair : m.pairs()) {
        order.push_back(&pair);
      }
    }
    for (const DocPair* pair : order) {
      f.children.push_back(&pair->value);
      f.keys.push_back(scalar(pair->key));
    }
    return f;
  }

  std::string close(const Frame& f) {
    std::vector<std::string> items;
    if (!f.isMapping) {
      items = f.parts;
    } else {
      // A later pair replaces an earlier one with the same key, as reading
      // does; NaN keys are never the same key.
      std::vector<std::size_t> order(f.parts.size());
      for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
      }
      std::stable_sort(
          order.begin(), order.end(),
          [&](std::size_t a, std::size_t b) { return f.keys[a] < f.keys[b]; });
      for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string& key = f.keys[order[i]];
        if (i + 1 < order.size() && f.keys[order[i + 1]] == key &&
            key != "fnan") {
          merged = true;
          continue;
        }
        items.push_back(key + ": " + f.parts[order[i]]);
      }
      std::sort(items.begin(), items.end());
    }
    std::string out = f.isMapping ? "{" : "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
      out += (i > 0 ? ", " : "") + items[i];
    }
    return out + (f.isMapping ? "}" : "]");
  }

  bool normalise_;
};

// True when key order leaves the written order of this mapping open: some
// two keys that mappingKeyLess does not put in one consistent order, as a
// NaN among numbers or texts that form a cycle. Checks every pair of the
// sorted keys; past kPairLimit keys only neighbours, to stay quick.
inline bool isOrderOpen(const DocMapping& m) {
  constexpr std::size_t kPairLimit = 600;
  std::vector<const DocPair*> sorted = settingsdoc::sortMappingKeys(m);
  std::size_t n = sorted.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t last = n <= kPairLimit ? n : std::min(n, i + 2);
    for (std::size_t j = i + 1; j < last; ++j) {
      if (!settingsdoc::mappingKeyLess(sorted[i]->key, sorted[j]->key) ||
          settingsdoc::mappingKeyLess(sorted[j]->key, sorted[i]->key)) {
        return true;
      }
    }
  }
  return false;
}

// True when some mapping of the tree has an open written order.
inline bool hasOpenOrder(const DocMapping& root) {
  std::vector<const DocMapping*> pending = {&root};
  std::vector<const DocValue*> values;
  while (!pending.empty() || !values.empty()) {
    if (!pending.empty()) {
      const DocMapping* m = pending.back();
      pending.pop_back();
      if (isOrderOpen(*m)) {
        return true;
      }
      for (const DocPair& pair : m->pairs()) {
        values.push_back(&pair.value);
      }
      continue;
    }
    const DocValue* v = values.back();
    values.pop_back();
    if (auto* s = v->ifSequence()) {
      for (const DocValue& item : *s) {
        values.push_back(&item);
      }
    } else if (auto* m = v->ifMapping()) {
      pending.push_back(m);
    }
  }
  return false;
}

}  // namespace fuzzcheck
