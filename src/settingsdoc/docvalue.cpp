// The document's values: the teardown of collections nested deeper than the
// stack would allow, and the mapping's lookup of keys (linear while small,
// through a slot table beyond).

#include "settingsdoc/docvalue.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

namespace settingsdoc {
namespace {

// Up to this many pairs a mapping is searched linearly; beyond it, through
// the slot table. Most mappings of a settings file are smaller, and a
// search of a few dozen keys, most of which differ in length, costs about
// what hashing one does, without the table's memory.
constexpr std::size_t kLinearSearchLimit = 32;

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

DocMapping::DocMapping(const DocMapping& other) : pairs(other.pairs) {
  if (other.slots_) {
    std::size_t count = other.slots_[0] + 2;
    slots_ = std::make_unique_for_overwrite<std::uint32_t[]>(count);
    std::copy_n(other.slots_.get(), count, slots_.get());
  }
}

DocMapping& DocMapping::operator=(const DocMapping& other) {
  if (this != &other) {
    *this = DocMapping(other);
  }
  return *this;
}

// Finds key among pairs: the slot that holds it, or the empty slot where it
// would go. The slot count is a power of two, and the table is never more
// than half full.
std::size_t DocMapping::probe(const DocValue& key) const {
  std::size_t mask = slots_[0];
  const std::uint32_t* slots = slots_.get() + 1;
  for (std::size_t i = keyHash(key) & mask;; i = (i + 1) & mask) {
    std::uint32_t s = slots[i];
    if (s == 0 || isSameKey(pairs[s - 1].key, key)) {
      return i;
    }
  }
}

void DocMapping::rebuildSlots(std::size_t capacity) {
  auto table = std::make_unique<std::uint32_t[]>(capacity + 1);
  table[0] = static_cast<std::uint32_t>(capacity - 1);
  std::uint32_t* slots = table.get() + 1;
  std::size_t mask = capacity - 1;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    if (isNanKey(pairs[p].key)) {
      continue;
    }
    std::size_t i = keyHash(pairs[p].key) & mask;
    while (slots[i] != 0) {
      i = (i + 1) & mask;
    }
    slots[i] = static_cast<std::uint32_t>(p + 1);
  }
  slots_ = std::move(table);
}

const DocValue* DocMapping::find(const DocValue& key) const {
  if (isNanKey(key)) {
    return nullptr;
  }
  if (!slots_) {
    if (const auto* text = std::get_if<std::string>(&key.data)) {
      // Keys are text as a rule: their lengths tell most of them apart.
      for (const DocPair& pair : pairs) {
        const auto* other = std::get_if<std::string>(&pair.key.data);
        if (other != nullptr && other->size() == text->size() &&
            std::memcmp(other->data(), text->data(), text->size()) == 0) {
          return &pair.value;
        }
      }
      return nullptr;
    }
    for (const DocPair& pair : pairs) {
      if (isSameKey(pair.key, key)) {
        return &pair.value;
      }
    }
    return nullptr;
  }
  std::uint32_t s = slots_[1 + probe(key)];
  return s == 0 ? nullptr : &pairs[s - 1].value;
}

DocValue* DocMapping::find(const DocValue& key) {
  return const_cast<DocValue*>(std::as_const(*this).find(key));
}

void DocMapping::set(const DocValue& key, const DocValue& value) {
  set(DocValue(key), DocValue(value));
}

void DocMapping::set(DocValue&& key, DocValue&& value) {
  // The pair is made in place: each value is moved once, into it.
  auto append = [this, &key, &value] {
    DocPair& pair = pairs.emplace_back();
    pair.key = std::move(key);
    pair.value = std::move(value);
  };
  if (!slots_) {
    if (DocValue* present = find(key)) {
      *present = std::move(value);
      return;
    }
    append();
    if (pairs.size() > kLinearSearchLimit) {
      rebuildSlots(std::bit_ceil(pairs.size() * 4));
    }
    return;
  }
  // One probe finds the key or the free slot it goes into.
  bool isNan = isNanKey(key);
  std::size_t i = 0;
  if (!isNan) {
    i = 1 + probe(key);
    if (std::uint32_t s = slots_[i]; s != 0) {
      pairs[s - 1].value = std::move(value);
      return;
    }
  }
  append();
  std::size_t slotCount = std::size_t{slots_[0]} + 1;
  if (pairs.size() * 2 > slotCount) {
    rebuildSlots(std::bit_ceil(pairs.size() * 4));
  } else if (!isNan) {
    slots_[i] = static_cast<std::uint32_t>(pairs.size());
  }
}

}  // namespace settingsdoc
