#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace settingsdoc {

struct DocValue;
struct DocPair;

// Values in document order.
using DocSequence = std::vector<DocValue>;

// Unordered pairs of a scalar key and a value. Keys are unique: storing a key
// that is present replaces its value. Two keys are the same key when they have
// the same kind and equal values; a NaN key equals no key, not even itself.
// Lookups and stores take constant time on average, also for huge mappings.
struct DocMapping {
  // The pairs, in the order they were first stored. Writers sort the keys
  // themselves; nothing relies on this order. Change them through set only:
  // the lookup table indexes them.
  std::vector<DocPair> pairs;

  // Stores value under key, replacing the value of an equal key. Values
  // handed over as temporaries are moved in, once.
  void set(DocValue&& key, DocValue&& value);
  void set(const DocValue& key, const DocValue& value);
  // The value stored under an equal key, or nullptr.
  DocValue* find(const DocValue& key);
  const DocValue* find(const DocValue& key) const;

  std::size_t size() const;
  bool empty() const;

  // Declared here and defined below DocPair or in the source file: clang
  // instantiates the vector's members where they are first used, which must
  // not be before DocPair is complete.
  DocMapping();
  DocMapping(const DocMapping&);
  DocMapping(DocMapping&&) noexcept;
  DocMapping& operator=(const DocMapping&);
  DocMapping& operator=(DocMapping&&) noexcept;
  ~DocMapping();

 private:
  // Open-addressing table of positions in pairs (plus one; 0 is empty),
  // built only once a mapping outgrows a short linear search. Element 0
  // holds the mask (the slot count minus one), the slots follow. One
  // pointer keeps a mapping, and so every value, small.
  std::unique_ptr<std::uint32_t[]> slots_;

  std::size_t probe(const DocValue& key) const;
  void rebuildSlots(std::size_t capacity);
};

// The top-level mapping of a settings document: every key is text, so keys
// are compared byte for byte.
using RootMapping = DocMapping;

// The kinds, in the order of the alternatives of DocValue::data.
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

// One value of a settings document tree.
struct DocValue {
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
               std::string, DocSequence, DocMapping>
      data;

  DocValue() = default;
  explicit DocValue(bool b) : data(b) {}
  explicit DocValue(std::int64_t i) : data(i) {}
  explicit DocValue(std::uint64_t u) : data(u) {}
  explicit DocValue(double d) : data(d) {}
  explicit DocValue(std::string s) : data(std::move(s)) {}
  explicit DocValue(DocSequence s) : data(std::move(s)) {}
  explicit DocValue(DocMapping m) : data(std::move(m)) {}
  DocValue(const DocValue&) = default;
  DocValue(DocValue&&) noexcept = default;
  DocValue& operator=(const DocValue&) = default;
  DocValue& operator=(DocValue&&) noexcept = default;
  // Takes nested collections apart level by level, so that a tree ten
  // thousand levels deep does not need ten thousand destructor frames.
  // Scalars, by far the most values, are destroyed inline.
  ~DocValue() {
    if (!isScalar()) {
      destroyCollection();
    }
  }
  // The destructor's part for a sequence or mapping; for it alone to call.
  void destroyCollection();

  Kind kind() const { return static_cast<Kind>(data.index()); }
  bool isScalar() const { return kind() < Kind::sequence; }
};

struct DocPair {
  DocValue key;
  DocValue value;
};

inline DocMapping::DocMapping() = default;
inline DocMapping::DocMapping(DocMapping&&) noexcept = default;
inline DocMapping& DocMapping::operator=(DocMapping&&) noexcept = default;
inline DocMapping::~DocMapping() = default;
inline std::size_t DocMapping::size() const { return pairs.size(); }
inline bool DocMapping::empty() const { return pairs.empty(); }

// True when a and b are the same mapping key: same kind, equal value. NaN is
// the same key as nothing. Only meant for scalars; collections never match.
bool isSameKey(const DocValue& a, const DocValue& b);

}  // namespace settingsdoc
