// The document's values: texts and collections made in the document's
// memory, the root that owns it, and the mapping's lookup of keys (linear
// while small, through its KeyIndex beyond).

#include "settingsdoc/docvalue.h"

#include <limits>
#include <new>
#include <string_view>
#include <utility>

namespace settingsdoc {

// Text of up to kInlineText bytes is copied into the value's own bytes, with its length in the
// byte at kLengthByte. Longer text is copied into memory, and the value keeps the address and a
// 32-bit length; kOutOfLine in that same byte tells the two forms apart.
DocValue DocValue::textIn(std::pmr::memory_resource& memory,
                          std::string_view text) {
  DocValue value;
  value.kind_ = Kind::text;
  if (text.size() <= kInlineText) {
    if (!text.empty()) {  // the empty view may have no data at all
      std::memcpy(value.bytes_, text.data(), text.size());
    }
    value.bytes_[kLengthByte] = static_cast<unsigned char>(text.size());
    return value;
  }
  // The out-of-line length is kept in 32 bits, so longer text is refused before anything is
  // allocated.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::bad_alloc();
  }
  void* copy = memory.allocate(text.size(), 1);
  std::memcpy(copy, text.data(), text.size());
  value.store(copy);
  value.store(static_cast<std::uint32_t>(text.size()), kOutOfLineLengthAt);
  value.bytes_[kLengthByte] = kOutOfLine;
  return value;
}

// Copies nothing: the value points at the caller's characters, which must outlive it. Even short
// text takes the out-of-line form here.
DocValue DocValue::viewOf(std::string_view text) {
  assert(text.size() <= std::numeric_limits<std::uint32_t>::max());
  DocValue value;
  value.kind_ = Kind::text;
  value.store(text.data());
  value.store(static_cast<std::uint32_t>(text.size()), kOutOfLineLengthAt);
  value.bytes_[kLengthByte] = kOutOfLine;
  return value;
}

// The value holds only the address of the sequence, so copies of the value share one collection.
// The object and its items come from the same memory, which later growth must use too.
DocValue DocValue::sequenceIn(std::pmr::memory_resource& memory,
                              std::size_t capacity) {
  std::pmr::polymorphic_allocator<> allocator(&memory);
  auto* sequence = allocator.new_object<DocSequence>();
  sequence->reserve(memory, capacity);
  DocValue value;
  value.kind_ = Kind::sequence;
  value.store(sequence);
  return value;
}

DocValue DocValue::mappingIn(std::pmr::memory_resource& memory,
                             std::size_t capacity) {
  std::pmr::polymorphic_allocator<> allocator(&memory);
  auto* mapping = allocator.new_object<DocMapping>();
  mapping->reserve(memory, capacity);
  DocValue value;
  value.kind_ = Kind::mapping;
  value.store(mapping);
  return value;
}

// Kinds must match before contents are compared, so an integer 1 and an unsignedInteger 1 are
// different keys. A floating NaN equals no key, itself included, and a sequence or mapping never
// matches.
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

// The result points into pairs_, so it holds only until a new key makes the array grow.
const DocValue* DocMapping::find(const DocValue& key) const {
  if (index_.isBuilt()) {
    std::size_t position = index_.find({pairs_.data(), pairs_.size()}, key);
    return position == KeyIndex::kNotFound ? nullptr : &pairs_[position].value;
  }
  if (key.kind() == Kind::text) {
    // Keys are text as a rule: their lengths tell most of them apart, and
    // keys of a length mostly differ in their first byte.
    std::string_view text = key.text();
    for (const DocPair& pair : pairs_) {
      if (pair.key.kind() != Kind::text) {
        continue;
      }
      std::string_view other = pair.key.text();
      // Equal sizes make other[0] valid once text is known not to be empty. Looking for "port",
      // "host" fails on its first byte, while "path" goes on to memcmp.
      if (other.size() == text.size() &&
          (text.empty() || other[0] == text[0]) &&
          std::memcmp(other.data(), text.data(), text.size()) == 0) {
        return &pair.value;
      }
    }
    return nullptr;
  }
  for (const DocPair& pair : pairs_) {
    if (isSameKey(pair.key, key)) {
      return &pair.value;
    }
  }
  return nullptr;
}

const DocValue* DocMapping::find(std::string_view text) const {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
    return nullptr;  // no text key is this long
  }
  // The view lives only for this call, so the lookup allocates nothing for the key.
  return find(DocValue::viewOf(text));
}

DocValue* DocMapping::find(const DocValue& key) {
  return const_cast<DocValue*>(std::as_const(*this).find(key));
}

DocValue* DocMapping::find(std::string_view text) {
  return const_cast<DocValue*>(std::as_const(*this).find(text));
}

// A key already present keeps its place and its stored key; only the value is replaced.
void DocMapping::set(std::pmr::memory_resource& memory, DocValue key,
                     DocValue value) {
  if (DocValue* present = find(key)) {
    *present = value;
    return;
  }
  pairs_.push_back(memory, {key, value});
  // Comes after the append, which may have moved the pairs: the index is handed their current
  // address and a count that includes the new one.
  index_.noteAppended(memory, {pairs_.data(), pairs_.size()});
}

// The mapping is allocated from memory_, so memory_ has to be initialised first, which depends on
// the order the members are declared in.
RootMapping::RootMapping(std::size_t expectedSize)
    : memory_(std::make_unique<DocumentMemory>(expectedSize)),
      mapping_(std::pmr::polymorphic_allocator<>(memory_.get())
                   .new_object<DocMapping>()) {}

}  // namespace settingsdoc
