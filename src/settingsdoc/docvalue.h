#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <string_view>
#include <type_traits>
#include <utility>

#include "settingsdoc/docarray.h"
#include "settingsdoc/documentmemory.h"
#include "settingsdoc/keyindex.h"

// The tree of a settings document.
//
// One owner, one lifetime rule: a RootMapping owns all the memory of its
// document, and every value reached from the root, or made in its memory(),
// lives exactly as long as the root. Values are plain records that point
// into that memory; nothing in it is freed before the whole of it goes.

namespace settingsdoc {

class DocValue;
class DocMapping;

// Values in document order, in the document's memory.
using DocSequence = DocArray<DocValue>;

// The kinds of a DocValue. The scalar kinds come first and the two
// collections last: DocValue tells them apart by that order alone.
enum class Kind : std::uint8_t {
  null,
  boolean,
  integer,          // signed 64-bit
  unsignedInteger,  // only for whole numbers above the signed 64-bit range
  floating,         // IEEE 754 double, NaN and the infinities included
  text,             // a byte string, UTF-8 as a rule
  sequence,
  mapping,
};
static_assert(Kind::text < Kind::sequence && Kind::sequence < Kind::mapping,
              "the scalar kinds come before the collections");

// One value of a settings document tree: a record of 16 bytes, copied as
// bytes. A number, a boolean or a text of up to 14 bytes lies in the value
// itself; a longer text and a collection lie in a document's memory (the
// ...In factories), and copies of the value share them. A value owns
// nothing: what it points to lives as long as the document whose memory it
// was made in. Asking a value for a kind it does not hold is a programming
// error.
class DocValue {
 public:
  DocValue() = default;  // null
  explicit DocValue(bool b) noexcept : kind_(Kind::boolean) { store(b); }
  explicit DocValue(std::int64_t i) noexcept : kind_(Kind::integer) {
    store(i);
  }
  explicit DocValue(std::uint64_t u) noexcept : kind_(Kind::unsignedInteger) {
    store(u);
  }
  explicit DocValue(double d) noexcept : kind_(Kind::floating) { store(d); }

  // A text, copied into memory unless it fits in the value. A text of
  // 4 GiB or more throws std::bad_alloc.
  static DocValue textIn(std::pmr::memory_resource& memory,
                         std::string_view text);
  // A text known to be valid UTF-8, as every text that reading takes from a
  // document's characters is (the parser checks them); writing then need
  // not check it again.
  static DocValue utf8TextIn(std::pmr::memory_resource& memory,
                             std::string_view text) {
    DocValue value = textIn(memory, text);
    value.bytes_[kLengthByte] |= kUtf8;
    return value;
  }
  // A text known to read back as itself when written as a plain scalar:
  // valid UTF-8 that resolution leaves text. Reading marks the texts of
  // plain scalars so, and writing then need not check them again.
  static DocValue plainSafeTextIn(std::pmr::memory_resource& memory,
                                  std::string_view text) {
    DocValue value = textIn(memory, text);
    value.bytes_[kLengthByte] |= kPlainSafe | kUtf8;
    return value;
  }
  // An empty collection in memory, with room for capacity items (pairs).
  static DocValue sequenceIn(std::pmr::memory_resource& memory,
                             std::size_t capacity = 0);
  static DocValue mappingIn(std::pmr::memory_resource& memory,
                            std::size_t capacity = 0);

  Kind kind() const { return kind_; }
  bool isScalar() const { return kind_ < Kind::sequence; }

  bool boolean() const {
    assert(kind_ == Kind::boolean);
    return load<bool>();
  }
  std::int64_t integer() const {
    assert(kind_ == Kind::integer);
    return load<std::int64_t>();
  }
  std::uint64_t unsignedInteger() const {
    assert(kind_ == Kind::unsignedInteger);
    return load<std::uint64_t>();
  }
  double floating() const {
    assert(kind_ == Kind::floating);
    return load<double>();
  }
  // Valid as long as the value's document; a short text lies in the value,
  // so its view is valid as long as the value is.
  std::string_view text() const {
    assert(kind_ == Kind::text);
    unsigned char length = bytes_[kLengthByte] & kLengthBits;
    if (length <= kInlineText) {
      return {reinterpret_cast<const char*>(bytes_), length};
    }
    return {load<const char*>(), load<std::uint32_t>(kOutOfLineLengthAt)};
  }
  // True for a text made by plainSafeTextIn.
  bool isKnownPlainSafe() const {
    return kind_ == Kind::text && (bytes_[kLengthByte] & kPlainSafe) != 0;
  }
  // True for a text made by utf8TextIn or plainSafeTextIn; a text without
  // the mark may still be valid UTF-8.
  bool isKnownUtf8() const {
    return kind_ == Kind::text && (bytes_[kLengthByte] & kUtf8) != 0;
  }
  DocSequence& sequence() {
    assert(kind_ == Kind::sequence);
    return *load<DocSequence*>();
  }
  const DocSequence& sequence() const {
    assert(kind_ == Kind::sequence);
    return *load<DocSequence*>();
  }
  DocMapping& mapping() {
    assert(kind_ == Kind::mapping);
    return *load<DocMapping*>();
  }
  const DocMapping& mapping() const {
    assert(kind_ == Kind::mapping);
    return *load<DocMapping*>();
  }
  // The collection, or nullptr when the value is of another kind.
  DocSequence* ifSequence() {
    return kind_ == Kind::sequence ? load<DocSequence*>() : nullptr;
  }
  const DocSequence* ifSequence() const {
    return kind_ == Kind::sequence ? load<DocSequence*>() : nullptr;
  }
  DocMapping* ifMapping() {
    return kind_ == Kind::mapping ? load<DocMapping*>() : nullptr;
  }
  const DocMapping* ifMapping() const {
    return kind_ == Kind::mapping ? load<DocMapping*>() : nullptr;
  }

 private:
  // Texts up to this long lie in bytes_, their length in the low bits of
  // the byte after; a longer text has kOutOfLine there, its address at 0 and
  // its length at kOutOfLineLengthAt. The top bits of that byte are what is
  // known of a text: kPlainSafe (which always comes with kUtf8) and kUtf8.
  static constexpr std::size_t kInlineText = 14;
  static constexpr std::size_t kLengthByte = 14;
  static constexpr unsigned char kLengthBits = 0x3F;
  static constexpr unsigned char kOutOfLine = 0x3F;
  static constexpr unsigned char kUtf8 = 0x40;
  static constexpr unsigned char kPlainSafe = 0x80;
  static constexpr std::size_t kOutOfLineLengthAt = 8;

  template <typename T>
  T load(std::size_t at = 0) const {
    T t;
    std::memcpy(&t, bytes_ + at, sizeof t);
    return t;
  }
  template <typename T>
  void store(T t, std::size_t at = 0) {
    std::memcpy(bytes_ + at, &t, sizeof t);
  }

  // A text that views the bytes of text, for a lookup while they last.
  static DocValue viewOf(std::string_view text);
  friend class DocMapping;

  // A text, a number or an address from byte 0; see text for the length.
  alignas(8) unsigned char bytes_[15] = {};
  Kind kind_ = Kind::null;
};

static_assert(sizeof(DocValue) == 16);
static_assert(std::is_trivially_copyable_v<DocValue>);

struct DocPair {
  DocValue key;
  DocValue value;
};

// Unordered pairs of a scalar key and a value, in the memory of a document.
// Keys are unique: storing a key that is present replaces its value. Two
// keys are the same key when they have the same kind and equal values; a
// NaN key equals no key, not even itself. Lookups and stores take constant
// time on average, also for huge mappings (see KeyIndex).
class DocMapping {
 public:
  // The pairs, in the order they were first stored, valid until the next
  // set on this mapping. Writers sort the keys themselves, through pointers
  // to these pairs, and move none of them; nothing relies on this order.
  // They are read-only: the index follows every change that set makes, and
  // a pair added or a key changed past it would leave the index behind (an
  // equal key then missed and stored twice).
  const DocArray<DocPair>& pairs() const { return pairs_; }

  // Room for capacity pairs in all, in memory, that of the mapping's
  // document.
  void reserve(std::pmr::memory_resource& memory, std::size_t capacity) {
    pairs_.reserve(memory, capacity);
  }
  // Stores value under key, replacing the value of an equal key. memory is
  // that of the mapping's document, which the pairs and the index grow in;
  // texts and collections stored must be in it too.
  void set(std::pmr::memory_resource& memory, DocValue key, DocValue value);
  // The value stored under an equal key, or nullptr. What the value holds
  // lives as long as the mapping's document; the pointer itself, into the
  // pairs, is valid until the next set on this mapping.
  DocValue* find(const DocValue& key);
  const DocValue* find(const DocValue& key) const;
  // The value stored under the text key text, or nullptr.
  DocValue* find(std::string_view text);
  const DocValue* find(std::string_view text) const;

  std::size_t size() const { return pairs_.size(); }
  bool empty() const { return pairs_.empty(); }

 private:
  DocArray<DocPair> pairs_;
  KeyIndex index_;
};

// A collection lies in its document's memory, which goes all at once: no
// collection's destructor ever runs.
static_assert(std::is_trivially_destructible_v<DocSequence>,
              "a DocArray is never destroyed: its memory goes wholesale, so "
              "a member that needs its destructor run would never have it");
static_assert(std::is_trivially_destructible_v<DocMapping>,
              "a DocMapping is never destroyed: its memory goes wholesale, so "
              "a member that needs its destructor run would never have it");

// The top-level mapping of a settings document, and the one owner of all of
// that document's memory: every text, collection and lookup table reached
// from it is a piece of memory(), and all of it goes with the root.
//
// The lifetime rule: every value reached from a root, or made in its
// memory(), lives exactly as long as the root.
//
// Reading makes the root's every key a text, so root keys compare byte for
// byte. A root that was moved from has no document, and may only be
// assigned to or destroyed (Debug builds stop at any other use).
class RootMapping {
 public:
  // An empty root. expectedSize, the bytes of the text the document will be
  // read from, sizes the memory's first block; any value gives the same
  // document.
  explicit RootMapping(std::size_t expectedSize = 0);
  // The root moved from is left without a document.
  RootMapping(RootMapping&& other) noexcept
      : memory_(std::move(other.memory_)),
        mapping_(std::exchange(other.mapping_, nullptr)) {}
  RootMapping& operator=(RootMapping&& other) noexcept {
    memory_ = std::move(other.memory_);
    mapping_ = std::exchange(other.mapping_, nullptr);
    return *this;
  }
  ~RootMapping() = default;

  std::pmr::memory_resource& memory() const {
    assert(memory_ != nullptr && "a RootMapping that was moved from is used");
    return *memory_;
  }
  DocMapping& mapping() {
    assert(mapping_ != nullptr && "a RootMapping that was moved from is used");
    return *mapping_;
  }
  const DocMapping& mapping() const {
    assert(mapping_ != nullptr && "a RootMapping that was moved from is used");
    return *mapping_;
  }

 private:
  std::unique_ptr<DocumentMemory> memory_;
  DocMapping* mapping_;  // in memory_
};

// True when a and b are the same mapping key: same kind, equal value. NaN is
// the same key as nothing. Only meant for scalars; collections never match.
bool isSameKey(const DocValue& a, const DocValue& b);

}  // namespace settingsdoc
