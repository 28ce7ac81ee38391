#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <string_view>

#include "settingsdoc/docarray.h"
#include "settingsdoc/documentmemory.h"

namespace settingsdoc {

class DocValue;
struct DocPair;
struct DocMapping;

// Values in document order. Its storage is on the heap, or in a document's
// memory (see DocMapping::documentMemory).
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

// One value of a settings document tree, in 16 bytes: a number, a boolean
// or a text of up to 14 bytes lies in the value itself; a longer text and a
// collection lie behind a pointer. A settings file holds a few hundred
// values, but the codec takes documents of any size, and in a large one the
// values (mostly short keys and numbers) are most of the memory it takes;
// that is why this one type keeps its fields private, unlike the plain
// records elsewhere. Asking a value for a kind it does not hold is a
// programming error.
//
// What lies behind the pointer is either the value's own, on the heap, or
// a piece of a document's memory (the ...In factories; reading makes every
// value so), which the value never frees: it goes with the memory, a block
// at a time (see DocumentMemory). Such a value, and any value moved from it,
// is valid only as long as the root pair it was read into; a copy is always
// the copy's own, on the heap.
class DocValue {
 public:
  DocValue() noexcept = default;  // null
  explicit DocValue(bool b) noexcept : kind_(Kind::boolean) { store(b); }
  explicit DocValue(std::int64_t i) noexcept : kind_(Kind::integer) {
    store(i);
  }
  explicit DocValue(std::uint64_t u) noexcept
      : kind_(Kind::unsignedInteger) {
    store(u);
  }
  explicit DocValue(double d) noexcept : kind_(Kind::floating) { store(d); }
  // A text of 4 GiB or more throws std::bad_alloc.
  explicit DocValue(std::string_view text) { setText(text); }
  // Without this one a string literal would become a boolean: the built-in
  // conversion of a pointer to bool wins over the conversion to string_view.
  explicit DocValue(const char* text) : DocValue(std::string_view(text)) {}
  // A text that is known to read back as itself when written as a plain
  // scalar: valid UTF-8 that resolution leaves text. Reading marks the
  // texts of plain scalars so, and writing then need not check them again.
  static DocValue plainSafeText(std::string_view text) {
    DocValue value(text);
    value.bytes_[kLengthByte] |= kPlainSafe | kUtf8;
    return value;
  }
  explicit DocValue(DocSequence sequence);
  explicit DocValue(DocMapping mapping);

  // The same values with their storage in memory, which must outlive them:
  // a text, and an empty collection with room for capacity items (pairs).
  static DocValue textIn(std::pmr::memory_resource& memory,
                         std::string_view text);
  static DocValue plainSafeTextIn(std::pmr::memory_resource& memory,
                                  std::string_view text) {
    DocValue value = textIn(memory, text);
    value.bytes_[kLengthByte] |= kPlainSafe | kUtf8;
    return value;
  }
  // A text known to be valid UTF-8, as every text that reading takes from a
  // document's characters is (the parser checks them); writing then need
  // not check it again.
  static DocValue utf8TextIn(std::pmr::memory_resource& memory,
                             std::string_view text) {
    DocValue value = textIn(memory, text);
    value.bytes_[kLengthByte] |= kUtf8;
    return value;
  }
  static DocValue sequenceIn(std::pmr::memory_resource& memory,
                             std::size_t capacity);
  static DocValue mappingIn(std::pmr::memory_resource& memory,
                            std::size_t capacity);

  DocValue(const DocValue& other);
  DocValue(DocValue&& other) noexcept { take(other); }
  DocValue& operator=(const DocValue& other);
  DocValue& operator=(DocValue&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  // Takes nested collections apart level by level, so that a tree ten
  // thousand levels deep does not need ten thousand destructor frames.
  ~DocValue() { release(); }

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
  // Valid until the value changes or goes.
  std::string_view text() const {
    assert(kind_ == Kind::text);
    unsigned char length = bytes_[kLengthByte] & kLengthBits;
    if (length <= kInlineText) {
      return {reinterpret_cast<const char*>(bytes_), length};
    }
    return {load<const char*>(), load<std::uint32_t>(kHeapLengthAt)};
  }
  // True for a text made by plainSafeText (or copied from one).
  bool isKnownPlainSafe() const {
    return kind_ == Kind::text && (bytes_[kLengthByte] & kPlainSafe) != 0;
  }
  // True for a text made by utf8TextIn or plainSafeText (or copied from
  // one); a text without the mark may still be valid UTF-8.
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
  // Texts up to this long lie in bytes_; their length is in the low bits
  // of the byte after. Otherwise bytes_ holds a pointer, and those bits say
  // whose memory it points into: kOnHeap, the value's own (for a
  // collection, 0 says so too), or kInDocument, a document's. A text's
  // length is then at kHeapLengthAt. The top bits of that byte are what is
  // known of a text: kPlainSafe (which always comes with kUtf8) and kUtf8.
  static constexpr std::size_t kInlineText = 14;
  static constexpr std::size_t kLengthByte = 14;
  static constexpr unsigned char kLengthBits = 0x3F;
  static constexpr unsigned char kOnHeap = 0x3F;
  static constexpr unsigned char kInDocument = 0x3E;
  static constexpr unsigned char kUtf8 = 0x40;
  static constexpr unsigned char kPlainSafe = 0x80;
  static constexpr std::size_t kHeapLengthAt = 8;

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

  // Takes over what other holds and leaves other null.
  void take(DocValue& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    kind_ = other.kind_;
    other.kind_ = Kind::null;
  }
  void setText(std::string_view text);
  // An empty Collection of kind, made in memory.
  template <typename Collection>
  static DocValue emptyIn(std::pmr::memory_resource& memory, Kind kind);
  bool isInDocument() const {
    return (bytes_[kLengthByte] & kLengthBits) == kInDocument;
  }
  // Frees what the value owns; it is left to be overwritten or to go.
  void release() noexcept {
    if (kind_ == Kind::text) {
      if ((bytes_[kLengthByte] & kLengthBits) == kOnHeap) {
        delete[] load<char*>();
      }
    } else if (kind_ >= Kind::sequence) {
      destroyCollection();
    }
  }
  void destroyCollection() noexcept;

  // A text, a number or a pointer from byte 0; see text for the length.
  alignas(8) unsigned char bytes_[15] = {};
  Kind kind_ = Kind::null;
};

static_assert(sizeof(DocValue) == 16);

struct DocPair {
  DocValue key;
  DocValue value;
};

// Unordered pairs of a scalar key and a value. Keys are unique: storing a key
// that is present replaces its value. Two keys are the same key when they have
// the same kind and equal values; a NaN key equals no key, not even itself.
// Lookups and stores take constant time on average, also for huge mappings.
struct DocMapping {
 private:
  // What few mappings have, behind one pointer that most leave empty: the
  // memory of a document read into this root, and the lookup table of a
  // mapping that outgrew a short linear search.
  struct Extras {
    std::unique_ptr<DocumentMemory> memory;
    // Open-addressing table of positions in pairs (plus one; 0 is empty).
    // Element 0 holds the mask (the slot count minus one), the slots follow.
    std::unique_ptr<std::uint32_t[]> slots;
  };
  // Declared first, so that it goes last: after the values that live in
  // its memory.
  std::unique_ptr<Extras> extras_;

 public:
  // The pairs, in the order they were first stored. Writers sort the keys
  // themselves; nothing relies on this order. Change them through set only:
  // the lookup table indexes them.
  DocArray<DocPair> pairs;

  // Stores value under key, replacing the value of an equal key. Values
  // handed over as temporaries are moved in, once.
  void set(DocValue&& key, DocValue&& value);
  void set(const DocValue& key, const DocValue& value);
  // Stores value under key, which equals no key of the mapping (the
  // caller knows it): set without its search of a short mapping.
  void add(DocValue&& key, DocValue&& value);
  // The value stored under an equal key, or nullptr.
  DocValue* find(const DocValue& key);
  const DocValue* find(const DocValue& key) const;

  std::size_t size() const { return pairs.size(); }
  bool empty() const { return pairs.empty(); }

  // The memory for the values of a document read into this mapping, its
  // root: made by the first call, with a first block of about
  // expectedSize bytes, and freed with the mapping, after its pairs. A
  // copy of the mapping owns none (its values are its own); a move takes
  // the memory along.
  DocumentMemory& documentMemory(std::size_t expectedSize);

  // For a writer that is done with the pair at position of a root: its key
  // and value go, and so do the blocks of the document's memory that no
  // other pair still uses. The mapping may then only be assigned to or
  // destroyed.
  void dropWrittenPair(std::size_t position);

  DocMapping() = default;
  DocMapping(const DocMapping&);
  DocMapping(DocMapping&&) noexcept = default;
  DocMapping& operator=(const DocMapping&);
  DocMapping& operator=(DocMapping&&) noexcept;
  ~DocMapping() = default;

 private:
  // The lookup table, or nullptr while a linear search does.
  const std::uint32_t* slotTable() const {
    return extras_ ? extras_->slots.get() : nullptr;
  }
  std::uint32_t* slotTable() {
    return extras_ ? extras_->slots.get() : nullptr;
  }
  Extras& extras();
  std::size_t probe(const std::uint32_t* table, const DocValue& key) const;
  void rebuildSlots(std::size_t capacity);
  // Appends a pair whose key is absent; the lookup table is the caller's
  // to update.
  void appendPair(DocValue&& key, DocValue&& value);
};

// The top-level mapping of a settings document: every key is text, so keys
// are compared byte for byte.
using RootMapping = DocMapping;

// True when a and b are the same mapping key: same kind, equal value. NaN is
// the same key as nothing. Only meant for scalars; collections never match.
bool isSameKey(const DocValue& a, const DocValue& b);

}  // namespace settingsdoc
