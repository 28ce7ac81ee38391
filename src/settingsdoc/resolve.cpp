// The typing rule for scalars: what a scalar's text and tag make of it (null,
// boolean, integer, float, timestamp or text), with the number syntaxes and
// the fixed words it accepts, and the tests the writer asks before it writes
// a text plain.

#include "settingsdoc/resolve.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

namespace settingsdoc {
namespace {

constexpr std::string_view kStandardPrefix = "tag:yaml.org,2002:";

constexpr std::uint64_t kInt64MaxMagnitude =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The class of a text's first byte, which decides the tests worth running.
enum class ScalarHint : std::uint8_t { none, sign, digit, word, dot };

constexpr std::array<ScalarHint, 256> kScalarHints = [] {
  std::array<ScalarHint, 256> hints{};
  hints['+'] = hints['-'] = ScalarHint::sign;
  for (char c = '0'; c <= '9'; ++c) {
    hints[static_cast<unsigned char>(c)] = ScalarHint::digit;
  }
  for (char c : std::string_view("yYnNtTfFoO~")) {
    hints[static_cast<unsigned char>(c)] = ScalarHint::word;
  }
  hints['.'] = ScalarHint::dot;
  return hints;
}();

enum class FixedValue : std::uint8_t {
  yes,
  no,
  null,
  nan,
  plusInfinity,
  minusInfinity
};

struct FixedWord {
  std::string_view text;
  FixedValue value;
};

constexpr FixedWord kFixedScalarWords[] = {
    {"y", FixedValue::yes},
    {"Y", FixedValue::yes},
    {"yes", FixedValue::yes},
    {"Yes", FixedValue::yes},
    {"YES", FixedValue::yes},
    {"true", FixedValue::yes},
    {"True", FixedValue::yes},
    {"TRUE", FixedValue::yes},
    {"on", FixedValue::yes},
    {"On", FixedValue::yes},
    {"ON", FixedValue::yes},
    {"n", FixedValue::no},
    {"N", FixedValue::no},
    {"no", FixedValue::no},
    {"No", FixedValue::no},
    {"NO", FixedValue::no},
    {"false", FixedValue::no},
    {"False", FixedValue::no},
    {"FALSE", FixedValue::no},
    {"off", FixedValue::no},
    {"Off", FixedValue::no},
    {"OFF", FixedValue::no},
    {"", FixedValue::null},
    {"~", FixedValue::null},
    {"null", FixedValue::null},
    {"Null", FixedValue::null},
    {"NULL", FixedValue::null},
    {".nan", FixedValue::nan},
    {".NaN", FixedValue::nan},
    {".NAN", FixedValue::nan},
    {".inf", FixedValue::plusInfinity},
    {".Inf", FixedValue::plusInfinity},
    {".INF", FixedValue::plusInfinity},
    {"+.inf", FixedValue::plusInfinity},
    {"+.Inf", FixedValue::plusInfinity},
    {"+.INF", FixedValue::plusInfinity},
    {"-.inf", FixedValue::minusInfinity},
    {"-.Inf", FixedValue::minusInfinity},
    {"-.INF", FixedValue::minusInfinity},
};
constexpr std::size_t kFixedWordCount = std::size(kFixedScalarWords);
static_assert(kFixedWordCount == 39);

constexpr std::size_t kLongestFixedWord = 5;

constexpr std::uint32_t wordHash(std::string_view text) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (char c : text) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return hash;
}

// Open addressing, a third full, so that a lookup mostly settles at its first
// slot. A slot holds a word's position plus one; 0 marks it empty. The table
// is made at compile time: nothing is built at start-up.
constexpr std::size_t kWordSlots = 128;
constexpr std::array<std::uint8_t, kWordSlots> kFixedWordSlots = [] {
  std::array<std::uint8_t, kWordSlots> slots{};
  for (std::size_t i = 0; i < kFixedWordCount; ++i) {
    std::size_t slot = wordHash(kFixedScalarWords[i].text) % kWordSlots;
    while (slots[slot] != 0) {
      slot = (slot + 1) % kWordSlots;
    }
    slots[slot] = static_cast<std::uint8_t>(i + 1);
  }
  return slots;
}();

const FixedWord* findFixedWord(std::string_view text) {
  if (text.size() > kLongestFixedWord) {
    return nullptr;
  }
  for (std::size_t slot = wordHash(text) % kWordSlots;;
       slot = (slot + 1) % kWordSlots) {
    std::uint8_t entry = kFixedWordSlots[slot];
    if (entry == 0) {
      return nullptr;
    }
    if (kFixedScalarWords[entry - 1].text == text) {
      return &kFixedScalarWords[entry - 1];
    }
  }
}

Resolved fromFixedWord(FixedValue value) {
  switch (value) {
    case FixedValue::yes:
      return {kBoolTag, DocValue(true)};
    case FixedValue::no:
      return {kBoolTag, DocValue(false)};
    case FixedValue::null:
      return {kNullTag, DocValue()};
    case FixedValue::nan:
      return {kFloatTag, DocValue(std::numeric_limits<double>::quiet_NaN())};
    case FixedValue::plusInfinity:
      return {kFloatTag, DocValue(std::numeric_limits<double>::infinity())};
    case FixedValue::minusInfinity:
      return {kFloatTag, DocValue(-std::numeric_limits<double>::infinity())};
  }
  return {kNullTag, DocValue()};
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The whole of digits as a number in base; nullopt when there are none,
// when one is no digit of base (a sign included), or when the value passes
// 2^64 - 1.
std::optional<std::uint64_t> parseUnsigned(std::string_view digits, int base) {
  std::uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value, base);
  if (ec != std::errc() || ptr != end) {
    return std::nullopt;
  }
  return value;
}

// A magnitude with automatic base: "0b", "0o", "0x" (either case, and only
// with something after them), else a leading "0" for octal, else decimal.
std::optional<std::uint64_t> parseMagnitude(std::string_view digits) {
  if (digits.empty()) {
    return std::nullopt;
  }
  int base = 10;
  if (digits[0] == '0') {
    base = 8;
    if (digits.size() > 2) {
      switch (digits[1]) {
        case 'b':
        case 'B':
          base = 2;
          digits.remove_prefix(2);
          break;
        case 'o':
        case 'O':
          digits.remove_prefix(2);
          break;
        case 'x':
        case 'X':
          base = 16;
          digits.remove_prefix(2);
          break;
        default:
          break;
      }
    }
  }
  return parseUnsigned(digits, base);
}

std::optional<std::int64_t> toSigned(bool negative, std::uint64_t magnitude) {
  if (!negative) {
    if (magnitude > kInt64MaxMagnitude) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kInt64MaxMagnitude + 1) {
    return std::nullopt;
  }
  if (magnitude == kInt64MaxMagnitude + 1) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return -static_cast<std::int64_t>(magnitude);
}

// A whole number with an optional sign and automatic base: a signed
// integer where it fits, else, without a sign, an unsigned one up to
// 2^64 - 1; otherwise no value.
std::optional<DocValue> parseInteger(std::string_view text) {
  bool hasSign = !text.empty() && (text[0] == '+' || text[0] == '-');
  bool negative = hasSign && text[0] == '-';
  if (hasSign) {
    text.remove_prefix(1);
  }
  std::optional<std::uint64_t> magnitude = parseMagnitude(text);
  if (!magnitude) {
    return std::nullopt;
  }
  if (std::optional<std::int64_t> i = toSigned(negative, *magnitude)) {
    return DocValue(*i);
  }
  if (!hasSign) {
    return DocValue(*magnitude);
  }
  return std::nullopt;
}

// "0b", then a sign, then binary digits: the one signed form that the
// automatic base leaves out ("0b-101" is -5).
std::optional<std::int64_t> parseSignedBinary(std::string_view text) {
  if (text.size() < 3 || text[0] != '0' || text[1] != 'b') {
    return std::nullopt;
  }
  text.remove_prefix(2);
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') {
    return std::nullopt;
  }
  std::optional<std::uint64_t> magnitude = parseUnsigned(text, 2);
  if (!magnitude) {
    return std::nullopt;
  }
  return toSigned(negative, *magnitude);
}

// Whole-text match of [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool matchesFloatPattern(std::string_view text) {
  std::size_t pos = 0;
  const std::size_t size = text.size();
  auto skipDigits = [&] {
    std::size_t start = pos;
    while (pos < size && isDigit(text[pos])) {
      ++pos;
    }
    return pos - start;
  };
  if (pos < size && (text[pos] == '+' || text[pos] == '-')) {
    ++pos;
  }
  if (pos < size && text[pos] == '.') {
    ++pos;
    if (skipDigits() == 0) {
      return false;
    }
  } else {
    if (skipDigits() == 0) {
      return false;
    }
    if (pos < size && text[pos] == '.') {
      ++pos;
      skipDigits();
    }
  }
  if (pos < size && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < size && (text[pos] == '+' || text[pos] == '-')) {
      ++pos;
    }
    if (skipDigits() == 0) {
      return false;
    }
  }
  return pos == size;
}

// Exponents this far out decide nothing more: every value there is zero or
// beyond range, so the exponent is clamped to keep the sums in range.
constexpr std::int64_t kExponentClamp = 1000000000;

// True when a text that matches the float pattern is below 1 in magnitude:
// when its first significant digit, if any, stands right of the point once
// the exponent has moved the point.
bool isBelowOne(std::string_view text) {
  std::size_t exponentAt = text.find_first_of("eE");
  std::int64_t exponent = 0;
  if (exponentAt != std::string_view::npos) {
    std::string_view e = text.substr(exponentAt + 1);
    bool negativeExponent = e[0] == '-';
    if (e[0] == '+' || e[0] == '-') {
      e.remove_prefix(1);
    }
    for (char c : e) {
      exponent = std::min(exponent * 10 + (c - '0'), kExponentClamp);
    }
    if (negativeExponent) {
      exponent = -exponent;
    }
  }
  std::string_view mantissa = text.substr(0, exponentAt);
  if (mantissa[0] == '+' || mantissa[0] == '-') {
    mantissa.remove_prefix(1);
  }
  std::size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) {
    return true;  // zero
  }
  // The power of ten of the first significant digit, before the exponent.
  std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  std::int64_t power = first < point
                           ? static_cast<std::int64_t>(point - first) - 1
                           : -static_cast<std::int64_t>(first - point);
  return power + exponent < 0;
}

// The double nearest to a text that matches the float pattern (and holds no
// "_"), ties to even, or nothing when it rounds beyond the largest double.
std::optional<double> toFiniteDouble(std::string_view text) {
  std::string_view number = text;
  if (number[0] == '+') {  // from_chars takes "-" only
    number.remove_prefix(1);
  }
  double value = 0;
  const char* end = number.data() + number.size();
  // from_chars rounds subnormal results too, and reports a range error only
  // for values that round to zero or beyond the largest double; it then
  // leaves value as it was.
  auto [ptr, ec] = std::from_chars(number.data(), end, value);
  if (ec == std::errc() && ptr == end) {
    if (!std::isfinite(value)) {
      return std::nullopt;
    }
    return value;
  }
  if (ec != std::errc::result_out_of_range || !isBelowOne(number)) {
    return std::nullopt;
  }
  return number[0] == '-' ? -0.0 : 0.0;
}

// Room for a number's text without its underscores: the buffer, or for a
// text longer than it the spill.
struct NumberRoom {
  char buffer[64];
  std::string spill;
};

// text with every "_" removed: text itself when it holds none, else a copy
// in room, valid as long as room is and is not used again.
std::string_view withoutUnderscores(std::string_view text, NumberRoom& room) {
  if (text.find('_') == std::string_view::npos) {
    return text;
  }
  if (text.size() > std::size(room.buffer)) {
    room.spill.reserve(text.size());
    for (char c : text) {
      if (c != '_') {
        room.spill += c;
      }
    }
    return room.spill;
  }
  std::size_t size = 0;
  for (char c : text) {
    if (c != '_') {
      room.buffer[size++] = c;
    }
  }
  return {room.buffer, size};
}

// A dot float: "." and digits, then maybe an exponent, with single "_"
// allowed between two digits of either part.
std::optional<double> parseDotFloat(std::string_view text) {
  std::size_t pos = 1;
  const std::size_t size = text.size();
  auto skipDigitRun = [&] {
    if (pos >= size || !isDigit(text[pos])) {
      return false;
    }
    ++pos;
    while (pos < size) {
      if (isDigit(text[pos])) {
        ++pos;
      } else if (text[pos] == '_' && pos + 1 < size && isDigit(text[pos + 1])) {
        pos += 2;
      } else {
        break;
      }
    }
    return true;
  };
  if (!skipDigitRun()) {
    return std::nullopt;
  }
  if (pos < size && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < size && (text[pos] == '+' || text[pos] == '-')) {
      ++pos;
    }
    if (!skipDigitRun()) {
      return std::nullopt;
    }
  }
  if (pos != size) {
    return std::nullopt;
  }
  NumberRoom room;
  return toFiniteDouble(withoutUnderscores(text, room));
}

// Reads a field of one or two digits, two whenever two follow.
bool readShortField(std::string_view text, std::size_t& pos, int& value) {
  if (pos >= text.size() || !isDigit(text[pos])) {
    return false;
  }
  value = text[pos++] - '0';
  if (pos < text.size() && isDigit(text[pos])) {
    value = value * 10 + (text[pos++] - '0');
  }
  return true;
}

bool readChar(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

bool readDigits(std::string_view text, std::size_t& pos, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, ++pos) {
    if (pos >= text.size() || !isDigit(text[pos])) {
      return false;
    }
  }
  return true;
}

bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// year-month-day, with a day that exists in that month.
bool readDate(std::string_view text, std::size_t& pos) {
  if (!readDigits(text, pos, 4)) {
    return false;
  }
  int year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 +
             (text[2] - '0') * 10 + (text[3] - '0');
  int month = 0;
  int day = 0;
  return readChar(text, pos, '-') && readShortField(text, pos, month) &&
         month >= 1 && month <= 12 && readChar(text, pos, '-') &&
         readShortField(text, pos, day) && day >= 1 &&
         day <= daysInMonth(year, month);
}

// hour:minute:second, then maybe "." or "," and a fraction.
bool readTime(std::string_view text, std::size_t& pos) {
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!(readShortField(text, pos, hour) && hour <= 23 &&
        readChar(text, pos, ':') && readShortField(text, pos, minute) &&
        minute <= 59 && readChar(text, pos, ':') &&
        readShortField(text, pos, second) && second <= 59)) {
    return false;
  }
  if (readChar(text, pos, '.') || readChar(text, pos, ',')) {
    std::size_t start = pos;
    while (pos < text.size() && isDigit(text[pos])) {
      ++pos;
    }
    return pos > start;
  }
  return true;
}

// "Z", or a sign and hh:mm.
bool readZone(std::string_view text, std::size_t& pos) {
  if (readChar(text, pos, 'Z')) {
    return true;
  }
  return (readChar(text, pos, '+') || readChar(text, pos, '-')) &&
         readDigits(text, pos, 2) && readChar(text, pos, ':') &&
         readDigits(text, pos, 2);
}

// The four forms: date "T" time zone, date "t" time zone, date spaces time,
// date. The byte after the date tells them apart.
bool isTimestamp(std::string_view text) {
  if (text.size() < 8 || text[4] != '-') {
    return false;
  }
  std::size_t pos = 0;
  if (!readDate(text, pos)) {
    return false;
  }
  if (pos == text.size()) {
    return true;
  }
  if (readChar(text, pos, 'T') || readChar(text, pos, 't')) {
    return readTime(text, pos) && readZone(text, pos) && pos == text.size();
  }
  if (readChar(text, pos, ' ')) {
    while (readChar(text, pos, ' ')) {
    }
    return readTime(text, pos) && pos == text.size();
  }
  return false;
}

Resolved asText() { return {kStrTag, DocValue()}; }

// Steps for texts of the sign and digit classes.
Resolved resolveNumber(std::string_view text, bool timestampAllowed) {
  if (timestampAllowed && isTimestamp(text)) {
    return {kTimestampTag, DocValue()};
  }
  NumberRoom room;
  std::string_view plain = withoutUnderscores(text, room);
  if (std::optional<DocValue> i = parseInteger(plain)) {
    return {kIntTag, *i};
  }
  if (matchesFloatPattern(plain)) {
    if (std::optional<double> d = toFiniteDouble(plain)) {
      return {kFloatTag, DocValue(*d)};
    }
  }
  if (std::optional<std::int64_t> i = parseSignedBinary(plain)) {
    return {kIntTag, DocValue(*i)};
  }
  return asText();
}

// Resolution with no tag, or a tag that is resolved and then checked.
Resolved resolvePlain(std::string_view text, bool timestampAllowed) {
  ScalarHint hint = ScalarHint::word;  // the empty text is a fixed word
  if (!text.empty()) {
    hint = kScalarHints[static_cast<unsigned char>(text[0])];
    if (hint == ScalarHint::none) {
      return asText();
    }
  }
  if (const FixedWord* word = findFixedWord(text)) {
    return fromFixedWord(word->value);
  }
  switch (hint) {
    case ScalarHint::dot:
      if (std::optional<double> d = parseDotFloat(text)) {
        return {kFloatTag, DocValue(*d)};
      }
      return asText();
    case ScalarHint::sign:
    case ScalarHint::digit:
      return resolveNumber(text, timestampAllowed);
    case ScalarHint::word:
    case ScalarHint::none:
      break;
  }
  return asText();
}

bool isResolvedTag(std::string_view tag) {
  return tag == kStrTag || tag == kIntTag || tag == kFloatTag ||
         tag == kBoolTag || tag == kNullTag || tag == kTimestampTag;
}

}  // namespace

std::string shortTag(std::string_view tag) {
  if (tag.starts_with(kStandardPrefix)) {
    return "!!" + std::string(tag.substr(kStandardPrefix.size()));
  }
  return std::string(tag);
}

Resolved resolveUntagged(std::string_view text) {
  return resolvePlain(text, true);
}

Result<Resolved> resolveScalar(std::string_view tag, std::string_view text) {
  if (!tag.empty() && !isResolvedTag(tag)) {
    return {.value = {tag, DocValue()}};
  }
  if (tag == kStrTag) {
    return {.value = asText()};
  }
  Resolved resolved = resolvePlain(text, tag.empty() || tag == kTimestampTag);
  if (tag.empty() || resolved.tag == tag) {
    return {.value = std::move(resolved)};
  }
  if (tag == kFloatTag && resolved.value.kind() == Kind::integer) {
    return {.value = {kFloatTag,
                      DocValue(static_cast<double>(resolved.value.integer()))}};
  }
  return {.failure = {"yaml: cannot decode " + shortTag(resolved.tag) + " `" +
                      std::string(text) + "` as a " + shortTag(tag)}};
}

// [-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)? over the whole text.
bool matchesSexagesimalFloat(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    return false;
  }
  std::size_t pos = 0;
  const std::size_t size = text.size();
  if (text[pos] == '+' || text[pos] == '-') {
    ++pos;
  }
  if (pos >= size || !isDigit(text[pos])) {
    return false;
  }
  while (pos < size && (isDigit(text[pos]) || text[pos] == '_')) {
    ++pos;
  }
  // Each group is ":" and one digit, or two digits the first of which is 0
  // to 5; no digit may follow a group, so reading greedily is exact.
  std::size_t groups = 0;
  while (pos < size && text[pos] == ':') {
    ++pos;
    std::size_t start = pos;
    while (pos < size && isDigit(text[pos])) {
      ++pos;
    }
    std::size_t count = pos - start;
    if (count == 0 || count > 2 || (count == 2 && text[start] > '5')) {
      return false;
    }
    ++groups;
  }
  if (groups == 0) {
    return false;
  }
  if (pos < size && text[pos] == '.') {
    ++pos;
    while (pos < size && (isDigit(text[pos]) || text[pos] == '_')) {
      ++pos;
    }
  }
  return pos == size;
}

bool isPlainSafeText(std::string_view text) {
  return resolvePlain(text, true).tag == kStrTag && !isSexagesimalFloat(text);
}

}  // namespace settingsdoc
