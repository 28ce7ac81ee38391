#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>

namespace settingsdoc {

class DocValue;
struct DocPair;

// The lookup of a large mapping's keys: an open-addressing table of
// positions in its pairs, in the document's memory. A mapping of up to
// kLinearSearchLimit pairs has no table and is searched from first to last;
// beyond that, a lookup hashes the key and probes the table, which is
// rebuilt at four times the pairs' count whenever it becomes half full. A
// NaN key equals no key, so NaN keys are never entered.
//
// Every call about a mapping passes that mapping's pairs, in the order they
// were appended; the table is valid only for those.
class KeyIndex {
 public:
  static constexpr std::size_t kLinearSearchLimit = 32;
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

  // False while the mapping is searched linearly.
  bool isBuilt() const { return slots_ != nullptr; }

  // For a built index: the position in pairs of the key that is the same
  // key as key, or kNotFound.
  std::size_t find(std::span<const DocPair> pairs, const DocValue& key) const;

  // The last of pairs was just appended, with a key that no earlier pair
  // has: the table takes it, or is built or rebuilt from memory once the
  // pairs outgrow the linear search or half the table.
  void noteAppended(std::pmr::memory_resource& memory,
                    std::span<const DocPair> pairs);

 private:
  // The slot where key is, or the empty one where it would go.
  std::size_t probe(std::span<const DocPair> pairs, const DocValue& key) const;
  void rebuild(std::pmr::memory_resource& memory,
               std::span<const DocPair> pairs);

  // slots_[0] is the mask (the slot count, a power of two, minus one); the
  // slots follow, each 0 when empty or a position in the pairs plus one.
  std::uint32_t* slots_ = nullptr;
};

}  // namespace settingsdoc
