// The lookup table of a large mapping's keys: hashing a key, probing the
// table, and building it anew as the mapping grows.

#include "settingsdoc/keyindex.h"

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string_view>

#include "settingsdoc/docvalue.h"

namespace settingsdoc {
namespace {

// The 64 bits of a number, folded into a size_t so that all of them count:
// where size_t has 32 bits (the i686 build), a plain conversion keeps only
// the low half. That half is 0 for every multiple of 2^32 and for every
// float of at most 21 significant bits (whole numbers up to 2^21, their
// halves and quarters), which would all start in one slot.
std::size_t numberHash(std::uint64_t bits) {
  return static_cast<std::size_t>(bits ^ (bits >> 32));
}

std::size_t keyHash(const DocValue& key) {
  std::size_t h = 0;
  switch (key.kind()) {
    case Kind::null:
      break;
    case Kind::boolean:
      h = key.boolean() ? 1 : 0;
      break;
    case Kind::integer:
      h = numberHash(static_cast<std::uint64_t>(key.integer()));
      break;
    case Kind::unsignedInteger:
      h = numberHash(key.unsignedInteger());
      break;
    case Kind::floating: {
      double d = key.floating();
      // 0.0 and -0.0 are equal keys and must hash alike.
      h = d == 0 ? 0 : numberHash(std::bit_cast<std::uint64_t>(d));
      break;
    }
    case Kind::text:
      h = std::hash<std::string_view>{}(key.text());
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

bool isNanKey(const DocValue& key) {
  return key.kind() == Kind::floating && key.floating() != key.floating();
}

}  // namespace

std::size_t KeyIndex::probe(std::span<const DocPair> pairs,
                            const DocValue& key) const {
  std::size_t mask = slots_[0];
  const std::uint32_t* slots = slots_ + 1;
  for (std::size_t i = keyHash(key) & mask;; i = (i + 1) & mask) {
    std::uint32_t s = slots[i];
    if (s == 0 || isSameKey(pairs[s - 1].key, key)) {
      return i;
    }
  }
}

std::size_t KeyIndex::find(std::span<const DocPair> pairs,
                           const DocValue& key) const {
  if (isNanKey(key)) {
    return kNotFound;
  }
  std::uint32_t s = slots_[1 + probe(pairs, key)];
  return s == 0 ? kNotFound : s - 1;
}

void KeyIndex::noteAppended(std::pmr::memory_resource& memory,
                            std::span<const DocPair> pairs) {
  if (pairs.size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::bad_alloc();  // positions are 32-bit
  }
  if (!isBuilt()) {
    if (pairs.size() > kLinearSearchLimit) {
      rebuild(memory, pairs);
    }
    return;
  }
  std::size_t slotCount = std::size_t{slots_[0]} + 1;
  if (pairs.size() * 2 > slotCount) {
    rebuild(memory, pairs);
    return;
  }
  const DocValue& key = pairs.back().key;
  if (!isNanKey(key)) {
    slots_[1 + probe(pairs, key)] = static_cast<std::uint32_t>(pairs.size());
  }
}

void KeyIndex::rebuild(std::pmr::memory_resource& memory,
                       std::span<const DocPair> pairs) {
  std::size_t slotCount = std::bit_ceil(pairs.size() * 4);
  auto* table = static_cast<std::uint32_t*>(memory.allocate(
      (slotCount + 1) * sizeof(std::uint32_t), alignof(std::uint32_t)));
  std::memset(table, 0, (slotCount + 1) * sizeof(std::uint32_t));
  table[0] = static_cast<std::uint32_t>(slotCount - 1);
  std::size_t mask = slotCount - 1;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    if (isNanKey(pairs[p].key)) {
      continue;
    }
    std::size_t i = keyHash(pairs[p].key) & mask;
    while (table[1 + i] != 0) {
      i = (i + 1) & mask;
    }
    table[1 + i] = static_cast<std::uint32_t>(p + 1);
  }
  if (slots_ != nullptr) {
    memory.deallocate(slots_,
                      (std::size_t{slots_[0]} + 2) * sizeof(std::uint32_t),
                      alignof(std::uint32_t));
  }
  slots_ = table;
}

}  // namespace settingsdoc
