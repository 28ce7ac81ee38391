#include "settingsdoc/docvalue.h"

#include <bit>
#include <functional>
#include <string_view>
#include <utility>

namespace settingsdoc {
namespace {

// Up to this many pairs a mapping is searched linearly; beyond it, through
// the slot table. Most mappings of a settings file are far smaller.
constexpr std::size_t kLinearSearchLimit = 8;

std::size_t keyHash(const DocValue& key) {
  std::size_t h = 0;
  switch (key.kind()) {
    case Kind::null:
      break;
    case Kind::boolean:
      h = std::get<bool>(key.data) ? 1 : 0;
      break;
    case Kind::integer:
      h = std::hash<std::int64_t>{}(std::get<std::int64_t>(key.data));
      break;
    case Kind::unsignedInteger:
      h = std::hash<std::uint64_t>{}(std::get<std::uint64_t>(key.data));
      break;
    case Kind::floating: {
      double d = std::get<double>(key.data);
      // 0.0 and -0.0 are equal keys and must hash alike.
      h = d == 0 ? 0 : std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(d));
      break;
    }
    case Kind::text:
      h = std::hash<std::string_view>{}(std::get<std::string>(key.data));
      break;
    case Kind::sequence:
    case Kind::mapping:
      break;
  }
  // Mix the kind in so that 1, 1.0 and "1" spread apart; then scramble the
  // low bits, which the table indexes by.
  h ^= static_cast<std::size_t>(key.kind()) * 0x9E3779B9u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  return h;
}

// A NaN key equals no key, so no lookup can ever find it: such keys stay
// out of the slot table, where they would all hash alike and every further
// NaN would have to probe past the whole cluster of earlier ones.
bool isNanKey(const DocValue& key) {
  const double* d = std::get_if<double>(&key.data);
  return d != nullptr && *d != *d;
}

// Finds key among pairs: the slot that holds it, or the empty slot where it
// would go. slots.size() is a power of two and never more than half full.
std::size_t probe(const DocMapping& m, const DocValue& key) {
  std::size_t mask = m.slots.size() - 1;
  for (std::size_t i = keyHash(key) & mask;; i = (i + 1) & mask) {
    std::uint32_t s = m.slots[i];
    if (s == 0 || isSameKey(m.pairs[s - 1].key, key)) {
      return i;
    }
  }
}

void rebuildSlots(DocMapping& m, std::size_t capacity) {
  m.slots.assign(capacity, 0);
  for (std::size_t p = 0; p < m.pairs.size(); ++p) {
    if (isNanKey(m.pairs[p].key)) {
      continue;
    }
    std::size_t mask = capacity - 1;
    std::size_t i = keyHash(m.pairs[p].key) & mask;
    while (m.slots[i] != 0) {
      i = (i + 1) & mask;
    }
    m.slots[i] = static_cast<std::uint32_t>(p + 1);
  }
}

}  // namespace

// Nesting up to this depth is taken apart by plain recursion, a few hundred
// short frames at most; only deeper trees pay for the explicit stack.
constexpr unsigned kRecursiveTeardownDepth = 256;

// How many collection destructors are running on this thread's stack.
thread_local unsigned teardownDepth = 0;

void DocValue::destroyCollection() {
  auto* sequence = std::get_if<DocSequence>(&data);
  auto* mapping = std::get_if<DocMapping>(&data);
  if (teardownDepth < kRecursiveTeardownDepth) {
    // The children go here, one frame deeper, while the counter tells any
    // nested collection how deep the stack already is.
    ++teardownDepth;
    if (sequence) {
      sequence->clear();
    } else {
      mapping->pairs.clear();
    }
    --teardownDepth;
    return;
  }
  // Moves the collections among the children of v into pending, so that v
  // itself is destroyed shallow.
  std::vector<DocValue> pending;
  auto takeNested = [&pending](DocValue& v) {
    if (auto* s = std::get_if<DocSequence>(&v.data)) {
      for (DocValue& item : *s) {
        if (!item.isScalar()) {
          pending.push_back(std::move(item));
        }
      }
    } else if (auto* m = std::get_if<DocMapping>(&v.data)) {
      for (DocPair& pair : m->pairs) {
        if (!pair.value.isScalar()) {
          pending.push_back(std::move(pair.value));
        }
      }
    }
  };
  takeNested(*this);
  while (!pending.empty()) {
    DocValue v = std::move(pending.back());
    pending.pop_back();
    takeNested(v);
  }
}

bool isSameKey(const DocValue& a, const DocValue& b) {
  if (a.kind() != b.kind()) {
    return false;
  }
  switch (a.kind()) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return std::get<bool>(a.data) == std::get<bool>(b.data);
    case Kind::integer:
      return std::get<std::int64_t>(a.data) == std::get<std::int64_t>(b.data);
    case Kind::unsignedInteger:
      return std::get<std::uint64_t>(a.data) ==
             std::get<std::uint64_t>(b.data);
    case Kind::floating:
      return std::get<double>(a.data) == std::get<double>(b.data);
    case Kind::text:
      return std::get<std::string>(a.data) == std::get<std::string>(b.data);
    case Kind::sequence:
    case Kind::mapping:
      return false;
  }
  return false;
}

const DocValue* DocMapping::find(const DocValue& key) const {
  if (isNanKey(key)) {
    return nullptr;
  }
  if (slots.empty()) {
    for (const DocPair& pair : pairs) {
      if (isSameKey(pair.key, key)) {
        return &pair.value;
      }
    }
    return nullptr;
  }
  std::uint32_t s = slots[probe(*this, key)];
  return s == 0 ? nullptr : &pairs[s - 1].value;
}

DocValue* DocMapping::find(const DocValue& key) {
  return const_cast<DocValue*>(std::as_const(*this).find(key));
}

void DocMapping::set(DocValue key, DocValue value) {
  if (slots.empty()) {
    if (DocValue* present = find(key)) {
      *present = std::move(value);
      return;
    }
    pairs.push_back(DocPair{std::move(key), std::move(value)});
    if (pairs.size() > kLinearSearchLimit) {
      rebuildSlots(*this, std::bit_ceil(pairs.size() * 4));
    }
    return;
  }
  // One probe finds the key or the free slot it goes into.
  bool isNan = isNanKey(key);
  std::size_t i = 0;
  if (!isNan) {
    i = probe(*this, key);
    if (std::uint32_t s = slots[i]; s != 0) {
      pairs[s - 1].value = std::move(value);
      return;
    }
  }
  pairs.push_back(DocPair{std::move(key), std::move(value)});
  if (pairs.size() * 2 > slots.size()) {
    rebuildSlots(*this, std::bit_ceil(pairs.size() * 4));
  } else if (!isNan) {
    slots[i] = static_cast<std::uint32_t>(pairs.size());
  }
}

}  // namespace settingsdoc
