// The document's values: their storage (texts in place, on the heap or in a
// document's memory, collections on the heap or in a document's memory), the
// teardown of collections nested deeper than the stack would allow, and the
// mapping's lookup of keys (linear while small, through a slot table
// beyond).

#include "settingsdoc/docvalue.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <memory_resource>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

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
      h = key.boolean() ? 1 : 0;
      break;
    case Kind::integer:
      h = std::hash<std::int64_t>{}(key.integer());
      break;
    case Kind::unsignedInteger:
      h = std::hash<std::uint64_t>{}(key.unsignedInteger());
      break;
    case Kind::floating: {
      double d = key.floating();
      // 0.0 and -0.0 are equal keys and must hash alike.
      h = d == 0 ? 0 : std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(d));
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

// A NaN key equals no key, so no lookup can ever find it: such keys stay
// out of the slot table, where they would all hash alike and every further
// NaN would have to probe past the whole cluster of earlier ones.
bool isNanKey(const DocValue& key) {
  return key.kind() == Kind::floating && key.floating() != key.floating();
}

// Nesting up to this depth is taken apart by plain recursion, a few hundred
// short frames at most; only deeper trees pay for the explicit stack.
constexpr unsigned kRecursiveTeardownDepth = 256;

// How many collection destructors are running on this thread's stack.
thread_local unsigned teardownDepth = 0;

template <typename Collection>
void destroy(Collection* collection, bool isInDocument) {
  if (isInDocument) {
    collection->~Collection();
  } else {
    delete collection;
  }
}

}  // namespace

void DocValue::setText(std::string_view text) {
  kind_ = Kind::text;
  if (text.size() <= kInlineText) {
    if (!text.empty()) {  // the empty view may have no data at all
      std::memcpy(bytes_, text.data(), text.size());
    }
    bytes_[kLengthByte] = static_cast<unsigned char>(text.size());
    return;
  }
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    kind_ = Kind::null;
    throw std::bad_alloc();
  }
  char* copy = new char[text.size()];
  std::memcpy(copy, text.data(), text.size());
  store(copy);
  store(static_cast<std::uint32_t>(text.size()), kHeapLengthAt);
  bytes_[kLengthByte] = kOnHeap;
}

DocValue::DocValue(DocSequence sequence) : kind_(Kind::sequence) {
  store(new DocSequence(std::move(sequence)));
}

DocValue::DocValue(DocMapping mapping) : kind_(Kind::mapping) {
  store(new DocMapping(std::move(mapping)));
}

DocValue DocValue::textIn(std::pmr::memory_resource& memory,
                          std::string_view text) {
  if (text.size() <= kInlineText) {
    return DocValue(text);
  }
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::bad_alloc();
  }
  void* copy = memory.allocate(text.size(), 1);
  std::memcpy(copy, text.data(), text.size());
  DocValue value;
  value.kind_ = Kind::text;
  value.store(copy);
  value.store(static_cast<std::uint32_t>(text.size()), kHeapLengthAt);
  value.bytes_[kLengthByte] = kInDocument;
  return value;
}

template <typename Collection>
DocValue DocValue::emptyIn(std::pmr::memory_resource& memory, Kind kind) {
  void* place = memory.allocate(sizeof(Collection), alignof(Collection));
  DocValue value;
  value.store(new (place) Collection());
  value.kind_ = kind;
  value.bytes_[kLengthByte] = kInDocument;
  return value;
}

DocValue DocValue::sequenceIn(std::pmr::memory_resource& memory,
                              std::size_t capacity) {
  DocValue value = emptyIn<DocSequence>(memory, Kind::sequence);
  value.sequence() = DocSequence::in(memory, capacity);
  return value;
}

DocValue DocValue::mappingIn(std::pmr::memory_resource& memory,
                             std::size_t capacity) {
  DocValue value = emptyIn<DocMapping>(memory, Kind::mapping);
  value.mapping().pairs = DocArray<DocPair>::in(memory, capacity);
  return value;
}

DocValue::DocValue(const DocValue& other) {
  switch (other.kind_) {
    case Kind::text:
      setText(other.text());
      bytes_[kLengthByte] |= other.bytes_[kLengthByte] & (kPlainSafe | kUtf8);
      return;
    case Kind::sequence:
      store(new DocSequence(other.sequence()));
      break;
    case Kind::mapping:
      store(new DocMapping(other.mapping()));
      break;
    default:
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      break;
  }
  kind_ = other.kind_;
}

DocValue& DocValue::operator=(const DocValue& other) {
  if (this != &other) {
    DocValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void DocValue::destroyCollection() noexcept {
  if (teardownDepth >= kRecursiveTeardownDepth) {
    // Deeper than that, the nested collections are moved out into a list of
    // their own and freed from there, each with scalars only below it.
    std::vector<DocValue> pending;
    auto takeNested = [&pending](DocValue& v) {
      if (DocSequence* s = v.ifSequence()) {
        for (DocValue& item : *s) {
          if (!item.isScalar()) {
            pending.push_back(std::move(item));
          }
        }
      } else if (DocMapping* m = v.ifMapping()) {
        for (DocPair& pair : m->pairs) {
          if (!pair.value.isScalar()) {
            pending.push_back(std::move(pair.value));
          }
        }
      }
    };
    // A failure to grow pending leaves the rest to plain recursion, which
    // the stack then has to carry.
    try {
      takeNested(*this);
      while (!pending.empty()) {
        DocValue v = std::move(pending.back());
        pending.pop_back();
        takeNested(v);
      }
    } catch (const std::bad_alloc&) {
    }
  }
  // The children go here, one frame deeper, while the counter tells any
  // nested collection how deep the stack already is. A collection in a
  // document's memory is only taken apart: the memory goes as a whole.
  ++teardownDepth;
  if (kind_ == Kind::sequence) {
    destroy(load<DocSequence*>(), isInDocument());
  } else {
    destroy(load<DocMapping*>(), isInDocument());
  }
  --teardownDepth;
}

bool isSameKey(const DocValue& a, const DocValue& b) {
  if (a.kind() != b.kind()) {
    return false;
  }
  switch (a.kind()) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return a.boolean() == b.boolean();
    case Kind::integer:
      return a.integer() == b.integer();
    case Kind::unsignedInteger:
      return a.unsignedInteger() == b.unsignedInteger();
    case Kind::floating:
      return a.floating() == b.floating();
    case Kind::text:
      return a.text() == b.text();
    case Kind::sequence:
    case Kind::mapping:
      return false;
  }
  return false;
}

DocMapping::DocMapping(const DocMapping& other) : pairs(other.pairs) {
  if (const std::uint32_t* table = other.slotTable()) {
    std::size_t count = table[0] + 2;
    auto copy = std::make_unique_for_overwrite<std::uint32_t[]>(count);
    std::copy_n(table, count, copy.get());
    extras().slots = std::move(copy);
  }
}

DocMapping& DocMapping::operator=(const DocMapping& other) {
  if (this != &other) {
    *this = DocMapping(other);
  }
  return *this;
}

DocMapping& DocMapping::operator=(DocMapping&& other) noexcept {
  if (this != &other) {
    // The pairs go first: the old ones may live in the old memory.
    pairs = std::move(other.pairs);
    extras_ = std::move(other.extras_);
  }
  return *this;
}

DocMapping::Extras& DocMapping::extras() {
  if (!extras_) {
    extras_ = std::make_unique<Extras>();
  }
  return *extras_;
}

DocumentMemory& DocMapping::documentMemory(std::size_t expectedSize) {
  Extras& e = extras();
  if (!e.memory) {
    e.memory = std::make_unique<DocumentMemory>(expectedSize);
  }
  return *e.memory;
}

void DocMapping::dropWrittenPair(std::size_t position) {
  DocPair& pair = pairs[position];
  pair.key = DocValue();
  pair.value = DocValue();
  if (extras_ && extras_->memory) {
    extras_->memory->releasePair(position);
  }
}

// Finds key among pairs: the slot that holds it, or the empty slot where it
// would go. The slot count is a power of two, and the table is never more
// than half full.
std::size_t DocMapping::probe(const std::uint32_t* table,
                              const DocValue& key) const {
  std::size_t mask = table[0];
  const std::uint32_t* slots = table + 1;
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
  extras().slots = std::move(table);
}

const DocValue* DocMapping::find(const DocValue& key) const {
  if (isNanKey(key)) {
    return nullptr;
  }
  const std::uint32_t* table = slotTable();
  if (table == nullptr) {
    if (key.kind() == Kind::text) {
      // Keys are text as a rule: their lengths tell most of them apart.
      std::string_view text = key.text();
      for (const DocPair& pair : pairs) {
        if (pair.key.kind() != Kind::text) {
          continue;
        }
        std::string_view other = pair.key.text();
        // Keys of a length mostly differ in their first byte.
        if (other.size() == text.size() &&
            (text.empty() || other[0] == text[0]) &&
            std::memcmp(other.data(), text.data(), text.size()) == 0) {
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
  std::uint32_t s = table[1 + probe(table, key)];
  return s == 0 ? nullptr : &pairs[s - 1].value;
}

DocValue* DocMapping::find(const DocValue& key) {
  return const_cast<DocValue*>(std::as_const(*this).find(key));
}

void DocMapping::set(const DocValue& key, const DocValue& value) {
  set(DocValue(key), DocValue(value));
}

inline void DocMapping::appendPair(DocValue&& key, DocValue&& value) {
  // The pair is made in place: each value is moved once, into it.
  DocPair& pair = pairs.emplace_back();
  pair.key = std::move(key);
  pair.value = std::move(value);
}

void DocMapping::add(DocValue&& key, DocValue&& value) {
  if (slotTable() != nullptr) {
    // One probe of set's finds the free slot, and no more is left out.
    set(std::move(key), std::move(value));
    return;
  }
  assert(find(key) == nullptr);
  appendPair(std::move(key), std::move(value));
  if (pairs.size() > kLinearSearchLimit) {
    rebuildSlots(std::bit_ceil(pairs.size() * 4));
  }
}

void DocMapping::set(DocValue&& key, DocValue&& value) {
  std::uint32_t* table = slotTable();
  if (table == nullptr) {
    if (DocValue* present = find(key)) {
      *present = std::move(value);
      return;
    }
    add(std::move(key), std::move(value));
    return;
  }
  // One probe finds the key or the free slot it goes into.
  bool isNan = isNanKey(key);
  std::size_t i = 0;
  if (!isNan) {
    i = 1 + probe(table, key);
    if (std::uint32_t s = table[i]; s != 0) {
      pairs[s - 1].value = std::move(value);
      return;
    }
  }
  appendPair(std::move(key), std::move(value));
  std::size_t slotCount = std::size_t{table[0]} + 1;
  if (pairs.size() * 2 > slotCount) {
    rebuildSlots(std::bit_ceil(pairs.size() * 4));
  } else if (!isNan) {
    table[i] = static_cast<std::uint32_t>(pairs.size());
  }
}

}  // namespace settingsdoc
