// The order in which mapping keys are written: numbers by value, then null,
// then texts by code points with runs of digits compared by their value; and
// the sort of one mapping's keys into that order, in groups by kind.

#include "settingsdoc/keyorder.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "settingsdoc/safesort.h"

namespace settingsdoc {
namespace {

// Where a kind goes when two keys are not compared by value. Sequences and
// mappings are never keys; should one turn up it goes last, so that the
// order still puts every pair somewhere.
int kindRank(Kind kind) {
  switch (kind) {
    case Kind::boolean:
      return 1;
    case Kind::integer:
      return 2;
    case Kind::unsignedInteger:
      return 3;
    case Kind::floating:
      return 4;
    case Kind::null:
      return 5;
    case Kind::text:
      return 6;
    case Kind::sequence:
    case Kind::mapping:
      break;
  }
  return 7;
}

enum class CharClass : std::uint8_t { other, letter, digit };

// The class of each ASCII code point, with an entry for every byte: the
// bytes from 0x80 on are other, as a byte of a longer sequence is classed
// only once its code point is decoded, so no byte indexes past the table.
constexpr auto kAsciiClass = [] {
  std::array<CharClass, 256> table{};
  for (int c = 0; c < 128; ++c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      table[c] = CharClass::letter;
    } else if (c >= '0' && c <= '9') {
      table[c] = CharClass::digit;
    }
  }
  return table;
}();

CharClass classOf(char32_t c) {
  if (c < 0x80) {
    return kAsciiClass[c];
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return CharClass::letter;
    case UTF8PROC_CATEGORY_ND:
      return CharClass::digit;
    default:
      return CharClass::other;
  }
}

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes taken from the text
};

// The code point that starts at byte p of s (p < s.size()). A byte that
// begins no valid sequence (stray continuation, overlong form, surrogate,
// beyond U+10FFFF, cut short) is one U+FFFD on its own; the bytes after it
// are decoded afresh, so a broken sequence of three bytes is three U+FFFD.
CodePoint decodeAt(std::string_view s, std::size_t p) {
  utf8proc_int32_t c;
  utf8proc_ssize_t length =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + p),
                       static_cast<utf8proc_ssize_t>(s.size() - p), &c);
  if (length < 1) {
    return {0xFFFD, 1};
  }
  return {static_cast<char32_t>(c), static_cast<std::size_t>(length)};
}

// Whether the digits of s that end at byte end, back to the last code point
// that is no digit, hold one other than "0" (U+0030). ASCII bytes are read
// backwards; a non-ASCII byte on the way may belong to a digit of another
// script, so then the text is decoded forward from its start, which is the
// only place where decoding is sure to start on a code point.
bool hasNonzeroDigitBefore(std::string_view s, std::size_t end) {
  std::size_t p = end;
  while (p > 0 && static_cast<unsigned char>(s[p - 1]) < 0x80) {
    char c = s[p - 1];
    if (kAsciiClass[static_cast<unsigned char>(c)] != CharClass::digit) {
      return false;
    }
    if (c != '0') {
      return true;
    }
    --p;
  }
  if (p == 0) {
    return false;
  }
  bool nonzero = false;
  for (p = 0; p < end;) {
    CodePoint c = decodeAt(s, p);
    p += c.length;
    if (classOf(c.value) == CharClass::digit) {
      nonzero = nonzero || c.value != U'0';
    } else {
      nonzero = false;
    }
  }
  return nonzero;
}

struct DigitRun {
  std::int64_t value;
  std::size_t length;  // in code points
};

// The run of digits of s that begins at byte p, read onto seed. Every digit
// counts as its code point minus 48, whatever its script. The value is kept
// in unsigned arithmetic so that long runs wrap modulo 2^64 without undefined
// behaviour, and is read as signed (two's complement) at the end.
DigitRun digitRunAt(std::string_view s, std::size_t p, std::uint64_t seed) {
  std::uint64_t value = seed;
  std::size_t length = 0;
  while (p < s.size()) {
    auto b = static_cast<unsigned char>(s[p]);
    char32_t c = b;
    std::size_t bytes = 1;
    if (b >= 0x80) {
      CodePoint cp = decodeAt(s, p);
      c = cp.value;
      bytes = cp.length;
    }
    if (classOf(c) != CharClass::digit) {
      break;
    }
    value = value * 10 + (static_cast<std::uint64_t>(c) - 48);
    p += bytes;
    ++length;
  }
  return {static_cast<std::int64_t>(value), length};
}

// Orders x of a against y of b, the first code points where the texts differ;
// pa and pb are their byte positions, and the texts agree on every code point
// before them.
bool differenceLess(std::string_view a, std::string_view b, std::size_t pa,
                    std::size_t pb, char32_t x, char32_t y) {
  CharClass cx = classOf(x);
  CharClass cy = classOf(y);
  if (cx == CharClass::letter && cy == CharClass::letter) {
    return x < y;
  }
  if (cx == CharClass::letter || cy == CharClass::letter) {
    return cy == CharClass::letter;
  }
  // A run that continues digits with a nonzero digit among them is read
  // from 1, so that x11 against x100 compares as 11 against 100 and not as
  // 1 against 00.
  std::uint64_t seed = 0;
  if ((x == U'0' || y == U'0') && hasNonzeroDigitBefore(a, pa)) {
    seed = 1;
  }
  DigitRun ra = digitRunAt(a, pa, seed);
  DigitRun rb = digitRunAt(b, pb, seed);
  if (ra.value != rb.value) {
    return ra.value < rb.value;
  }
  if (ra.length != rb.length) {
    return ra.length < rb.length;
  }
  return x < y;
}

bool textLess(std::string_view a, std::string_view b) {
  std::size_t pa = 0;
  std::size_t pb = 0;
  while (true) {
    // Eight equal ASCII bytes are eight equal code points.
    while (pa + 8 <= a.size() && pb + 8 <= b.size()) {
      std::uint64_t wa = 0;
      std::uint64_t wb = 0;
      std::memcpy(&wa, a.data() + pa, sizeof wa);
      std::memcpy(&wb, b.data() + pb, sizeof wb);
      if (wa != wb || (wa & 0x8080808080808080u) != 0) {
        break;
      }
      pa += 8;
      pb += 8;
    }
    if (pa >= a.size() || pb >= b.size()) {
      break;
    }
    auto ba = static_cast<unsigned char>(a[pa]);
    auto bb = static_cast<unsigned char>(b[pb]);
    if ((ba | bb) < 0x80) {
      if (ba != bb) {
        return differenceLess(a, b, pa, pb, ba, bb);
      }
      ++pa;
      ++pb;
      continue;
    }
    CodePoint x = decodeAt(a, pa);
    CodePoint y = decodeAt(b, pb);
    if (x.value != y.value) {
      return differenceLess(a, b, pa, pb, x.value, y.value);
    }
    pa += x.length;
    pb += y.length;
  }
  // One text ended: the one with fewer code points goes first. pa and pb sit
  // after the same number of code points, so a has fewer only if it ended
  // and b did not.
  return pa == a.size() && pb < b.size();
}

// The number view of a key and its exact value for keys of the same kind.
struct NumberKey {
  // The nearest double, ties to even: what a conversion gives, rounded once
  // (the 32-bit build does its floating point in SSE2, not in x87's 80-bit
  // registers).
  double view;
  // Booleans and integers with the sign bit flipped, unsigned integers as
  // they are: either way unsigned comparison follows the value.
  std::uint64_t exact;
};

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

bool numberKeyOf(const DocValue& v, NumberKey& out) {
  switch (v.kind()) {
    case Kind::boolean: {
      bool b = v.boolean();
      out = {b ? 1.0 : 0.0, b ? 1u : 0u};
      return true;
    }
    case Kind::integer: {
      std::int64_t i = v.integer();
      auto bits = static_cast<std::uint64_t>(i);
      out = {static_cast<double>(i), bits ^ kSignBit};
      return true;
    }
    case Kind::unsignedInteger: {
      std::uint64_t u = v.unsignedInteger();
      out = {static_cast<double>(u), u};
      return true;
    }
    case Kind::floating:
      out = {v.floating(), 0};
      return true;
    default:
      return false;
  }
}

bool numberLess(const NumberKey& x, Kind ka, const NumberKey& y, Kind kb) {
  if (x.view != y.view || std::isnan(x.view) || std::isnan(y.view)) {
    return x.view < y.view;
  }
  if (ka != kb) {
    return kindRank(ka) < kindRank(kb);
  }
  // Floats with equal views are equal values; -0 and 0 included.
  return ka != Kind::floating && x.exact < y.exact;
}

// A text key as the sort handles it: its first eight bytes in one number,
// which settles most comparisons without reading the text itself.
struct TextEntry {
  std::uint64_t head;  // big-endian, zeros after the end of the text
  std::string_view text;
  const DocPair* pair;
};

TextEntry textEntryOf(const DocPair& pair) {
  std::string_view text = pair.key.text();
  std::uint64_t head = 0;
  std::memcpy(&head, text.data(), std::min(text.size(), sizeof head));
  if constexpr (std::endian::native == std::endian::little) {
    head = __builtin_bswap64(head);
  }
  return {head, text, &pair};
}

bool textEntryLess(const TextEntry& a, const TextEntry& b) {
  if (a.head != b.head) {
    int k = std::countl_zero(a.head ^ b.head) / 8;
    // Bytes 0 to k of both, padding included, must be ASCII: then the texts
    // agree on their first k code points, and the ones at k are bytes.
    std::uint64_t upToK = ~std::uint64_t{0} << (56 - 8 * k);
    if (((a.head | b.head) & upToK & 0x8080808080808080u) == 0) {
      if (a.text.size() <= static_cast<std::size_t>(k)) {
        return true;
      }
      if (b.text.size() <= static_cast<std::size_t>(k)) {
        return false;
      }
      auto x = static_cast<unsigned char>(a.head >> (56 - 8 * k));
      auto y = static_cast<unsigned char>(b.head >> (56 - 8 * k));
      CharClass cx = kAsciiClass[x];
      CharClass cy = kAsciiClass[y];
      // Digit runs need the bytes around them; everything else is decided
      // by the two bytes, as in differenceLess.
      if (cx != CharClass::digit && cy != CharClass::digit) {
        if (cx == CharClass::letter && cy == CharClass::letter) {
          return x < y;
        }
        if (cx == CharClass::letter || cy == CharClass::letter) {
          return cy == CharClass::letter;
        }
        return x < y;
      }
    }
  }
  return textLess(a.text, b.text);
}

struct NumberEntry {
  NumberKey number;
  Kind kind;
  const DocPair* pair;
};

}  // namespace

bool mappingKeyLess(const DocValue& a, const DocValue& b) {
  if (a.kind() == Kind::text && b.kind() == Kind::text) {
    return textLess(a.text(), b.text());
  }
  NumberKey x;
  NumberKey y;
  if (numberKeyOf(a, x) && numberKeyOf(b, y)) {
    return numberLess(x, a.kind(), y, b.kind());
  }
  return kindRank(a.kind()) < kindRank(b.kind());
}

// Buffers up to this many entries are kept from one mapping to the next.
constexpr std::size_t kKeptEntries = 1024;

struct KeySorter::Buffers {
  std::vector<NumberEntry> numbers;
  std::vector<TextEntry> texts;
  std::vector<const DocPair*> nulls;
  std::vector<const DocPair*> strays;
};

KeySorter::KeySorter() : buffers_(std::make_unique<Buffers>()) {}
KeySorter::~KeySorter() = default;

void KeySorter::appendSorted(const DocMapping& mapping,
                             std::vector<const DocPair*>& out) {
  // Numbers, null and texts go first, middle and last whatever their values
  // (a NaN is a number too), so each group is sorted on its own, with the
  // part of the key that its comparison needs copied next to the pair.
  // A mapping has at most one null key, and no collection is ever a key;
  // should one be there, it goes last.
  Buffers& b = *buffers_;
  b.numbers.clear();
  b.texts.clear();
  b.nulls.clear();
  b.strays.clear();
  // Keys are text as a rule: one allocation for them all.
  b.texts.reserve(mapping.pairs().size());
  for (const DocPair& pair : mapping.pairs()) {
    NumberKey number;
    if (pair.key.kind() == Kind::text) {
      b.texts.push_back(textEntryOf(pair));
    } else if (numberKeyOf(pair.key, number)) {
      b.numbers.push_back({number, pair.key.kind(), &pair});
    } else if (pair.key.kind() == Kind::null) {
      b.nulls.push_back(&pair);
    } else {
      b.strays.push_back(&pair);
    }
  }
  // The list grows by doubling: its first part, the root's pairs, would
  // otherwise be copied again for each larger mapping nested in it.
  std::size_t needed = out.size() + mapping.pairs().size();
  if (out.capacity() < needed) {
    out.reserve(std::max(needed, 2 * out.capacity()));
  }
  safeSort(b.numbers, [](const NumberEntry& x, const NumberEntry& y) {
    return numberLess(x.number, x.kind, y.number, y.kind);
  });
  safeSort(b.texts, [](const TextEntry& x, const TextEntry& y) {
    return textEntryLess(x, y);
  });
  for (const NumberEntry& entry : b.numbers) {
    out.push_back(entry.pair);
  }
  out.insert(out.end(), b.nulls.begin(), b.nulls.end());
  for (const TextEntry& entry : b.texts) {
    out.push_back(entry.pair);
  }
  out.insert(out.end(), b.strays.begin(), b.strays.end());
  // The buffers of a large mapping are not held on to for the small ones
  // that follow it: a writer keeps its sorter until the last mapping.
  if (b.numbers.capacity() > kKeptEntries) {
    std::vector<NumberEntry>().swap(b.numbers);
  }
  if (b.texts.capacity() > kKeptEntries) {
    std::vector<TextEntry>().swap(b.texts);
  }
}

std::vector<const DocPair*> sortMappingKeys(const DocMapping& mapping) {
  std::vector<const DocPair*> sorted;
  KeySorter().appendSorted(mapping, sorted);
  return sorted;
}

}  // namespace settingsdoc
