// Key order on any set of keys never crashes or reads out of bounds, and
// sortMappingKeys returns a permutation of the pairs. mappingKeyLess is
// irreflexive and asymmetric on every pair of keys; on keys without texts
// and without NaN (numbers and null) it is a strict weak order and the sort
// follows it. Texts can form cycles (1a, 91, 199), so for texts no more is
// asked.
//
// Input: a list of keys, each a kind byte and its content (see nextKey).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"

namespace {

using fuzzcheck::check;
using settingsdoc::DocMapping;
using settingsdoc::DocPair;
using settingsdoc::DocValue;
using settingsdoc::Kind;
using settingsdoc::mappingKeyLess;
using settingsdoc::RootMapping;

// Up to this many keys the order is checked on all triples of keys.
constexpr std::size_t kTripleLimit = 40;
constexpr std::size_t kMaxKeys = 400;

// Numbers where kinds meet, rounding sets in or NaN hides.
// clang-format off
constexpr double kSpecialDoubles[] = {
    0.0, -0.0, 1.0, -1.0, 0.5, 1e20,
    9007199254740992.0, 9223372036854775808.0, 18446744073709551616.0,
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::max(), -9223372036854775808.0, 2.0};
constexpr std::int64_t kSpecialIntegers[] = {
    0, 1, -1, 2, 10, INT64_MAX, INT64_MIN, 9007199254740992,
    9007199254740993, -9007199254740993, 1000000, 9223372036854775807 - 512};
// clang-format on

struct Reader {
  const std::uint8_t* data;
  std::size_t size;

  bool empty() const { return size == 0; }
  std::uint8_t byte() {
    if (size == 0) {
      return 0;
    }
    --size;
    return *data++;
  }
  std::uint64_t word() {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) {
      w = (w << 8) | byte();
    }
    return w;
  }
};

// The next key; a text is made in memory.
DocValue nextKey(Reader& in, std::pmr::memory_resource& memory) {
  std::uint8_t kind = in.byte();
  switch (kind % 9) {
    case 0:
      return DocValue();
    case 1:
      return DocValue((in.byte() & 1) != 0);
    case 2:
      return DocValue(static_cast<std::int64_t>(in.word()));
    case 3:
      return DocValue(in.word());
    case 4: {
      std::uint64_t bits = in.word();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return DocValue(d);
    }
    case 5:
      return DocValue(kSpecialDoubles[in.byte() % std::size(kSpecialDoubles)]);
    case 6: {
      std::uint8_t b = in.byte();
      if (b & 0x80) {
        return DocValue(kSpecialIntegers[b % std::size(kSpecialIntegers)]);
      }
      return DocValue(static_cast<std::int64_t>(b) - 64);
    }
    default: {
      // A text of up to 31 bytes, which may be any bytes at all.
      std::size_t length = std::min<std::size_t>(in.byte() % 32, in.size);
      std::string_view text(reinterpret_cast<const char*>(in.data), length);
      in.data += length;
      in.size -= length;
      return DocValue::textIn(memory, text);
    }
  }
}

bool isNan(const DocValue& v) {
  return v.kind() == Kind::floating && std::isnan(v.floating());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  Reader in{data, size};
  RootMapping document;
  DocMapping& mapping = document.mapping();
  while (!in.empty() && mapping.size() < kMaxKeys) {
    DocValue key = nextKey(in, document.memory());
    mapping.set(document.memory(), key, DocValue(std::int64_t{0}));
  }

  std::vector<const DocPair*> sorted = settingsdoc::sortMappingKeys(mapping);
  std::size_t n = mapping.size();
  check(sorted.size() == n, "the sorted keys are not as many as the pairs");
  std::vector<bool> seen(n, false);
  for (const DocPair* p : sorted) {
    check(p >= mapping.pairs().data() && p < mapping.pairs().data() + n,
          "a sorted key is not a pair of the mapping");
    std::size_t index = static_cast<std::size_t>(p - mapping.pairs().data());
    check(!seen[index], "a pair is returned twice");
    seen[index] = true;
  }

  bool isWeakOrder = true;
  for (const DocPair& p : mapping.pairs()) {
    if (p.key.kind() == Kind::text || isNan(p.key)) {
      isWeakOrder = false;
    }
  }
  std::vector<const DocValue*> keys;
  for (const DocPair* p : sorted) {
    keys.push_back(&p->key);
  }
  auto render = [&](std::size_t i) { return testsupport::render(*keys[i]); };
  for (std::size_t i = 0; i < n; ++i) {
    check(!mappingKeyLess(*keys[i], *keys[i]), "a key goes before itself",
          render(i));
    for (std::size_t j = i + 1; j < n; ++j) {
      bool ij = mappingKeyLess(*keys[i], *keys[j]);
      bool ji = mappingKeyLess(*keys[j], *keys[i]);
      check(!(ij && ji), "two keys each go before the other",
            render(i) + " and " + render(j));
      if (isWeakOrder) {
        check(!ji, "the sort puts a key after one that goes after it",
              render(i) + " before " + render(j));
      }
    }
  }
  if (!isWeakOrder || n > kTripleLimit) {
    return 0;
  }
  // Transitivity of the order and of "not told apart" on every triple.
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      for (std::size_t c = 0; c < n; ++c) {
        const DocValue& x = *keys[a];
        const DocValue& y = *keys[b];
        const DocValue& z = *keys[c];
        if (mappingKeyLess(x, y) && mappingKeyLess(y, z)) {
          check(mappingKeyLess(x, z), "the order is not transitive",
                render(a) + " < " + render(b) + " < " + render(c));
        }
        bool xySame = !mappingKeyLess(x, y) && !mappingKeyLess(y, x);
        bool yzSame = !mappingKeyLess(y, z) && !mappingKeyLess(z, y);
        if (xySame && yzSame) {
          check(!mappingKeyLess(x, z) && !mappingKeyLess(z, x),
                "keys not told apart are not transitive",
                render(a) + ", " + render(b) + ", " + render(c));
        }
      }
    }
  }
  return 0;
}
