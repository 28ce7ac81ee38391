#pragma once

#include <memory>
#include <vector>

#include "settingsdoc/docvalue.h"

namespace settingsdoc {

// True when key a is written before key b. Numbers (booleans, integers,
// unsigned integers, floats) go first, by numeric value and then by kind;
// then null; then texts, compared by code points with runs of digits compared
// by their value. False both ways for keys it does not tell apart (a NaN
// against any number, equal keys).
bool mappingKeyLess(const DocValue& a, const DocValue& b);

// The pairs of a mapping, in the order in which they are written. Safe on
// any key set, also where the order is not consistent (NaN keys, cycles of
// texts): the result is then some permutation of the pairs.
std::vector<const DocPair*> sortMappingKeys(const DocMapping& mapping);

// Sorts the keys of one mapping after another, as sortMappingKeys does,
// keeping its working memory from one mapping to the next: a writer sorts
// every mapping of a document, and most of them are small.
class KeySorter {
 public:
  KeySorter();
  ~KeySorter();
  KeySorter(const KeySorter&) = delete;
  KeySorter& operator=(const KeySorter&) = delete;

  // Appends the pairs of mapping to out, in writing order.
  void appendSorted(const DocMapping& mapping,
                    std::vector<const DocPair*>& out);

 private:
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

}  // namespace settingsdoc
