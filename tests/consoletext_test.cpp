#include "consoletext.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The UTF-8 form of c, a code point that is no surrogate.
std::string utf8(char32_t c) {
  if (c < 0x80) {
    return {static_cast<char>(c)};
  }
  if (c < 0x800) {
    return {static_cast<char>(0xC0 | (c >> 6)),
            static_cast<char>(0x80 | (c & 0x3F))};
  }
  if (c < 0x10000) {
    return {static_cast<char>(0xE0 | (c >> 12)),
            static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
  }
  return {static_cast<char>(0xF0 | (c >> 18)),
          static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
}

std::string hex(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Appends the run from first to last to runs, after a space when runs is
// not empty: "first..last", or "first" alone when the run has one item.
void appendRun(std::string& runs, const std::string& first,
               const std::string& last) {
  runs += runs.empty() ? "" : " ";
  runs += first;
  if (last != first) {
    runs += "..";
    runs += last;
  }
}

// The code points (surrogates left out) for which has(c) holds, as ranges:
// "U+0009..U+000D U+0020".
template <typename Predicate>
std::string codePointsWhere(Predicate has) {
  std::string ranges;
  for (char32_t c = 0; c <= kLastCodePoint; ++c) {
    if (isSurrogate(c) || !has(c)) {
      continue;
    }
    char32_t last = c;
    while (last < kLastCodePoint && !isSurrogate(last + 1) && has(last + 1)) {
      ++last;
    }
    appendRun(ranges, hex("U+%04X", c), hex("U+%04X", last));
    c = last;
  }
  return ranges;
}

// lengthOf(b) for every byte b, as runs of bytes with the same value:
// "00..7F:1 80..C1:0".
template <typename LengthOf>
std::string lengthsByByte(LengthOf lengthOf) {
  std::string runs;
  for (unsigned first = 0; first <= 0xFF;) {
    std::size_t length = lengthOf(static_cast<char>(first));
    unsigned last = first;
    while (last < 0xFF && lengthOf(static_cast<char>(last + 1)) == length) {
      ++last;
    }
    appendRun(runs, hex("%02X", first), hex("%02X", last));
    runs += ":";
    runs += std::to_string(length);
    first = last + 1;
  }
  return runs;
}

constexpr std::string_view kWhiteSpaceSet =
    "U+0009..U+000D U+0020 U+0085 U+00A0 U+1680 U+2000..U+200A U+2028..U+2029 "
    "U+202F U+205F U+3000";

TEST(WhiteSpaceLengthAt, TheWholeSetAndNothingElse) {
  EXPECT_EQ(codePointsWhere([](char32_t c) {
              std::string character = utf8(c);
              std::size_t length = whiteSpaceLengthAt(character + "1");
              EXPECT_TRUE(length == 0 || length == character.size())
                  << hex("U+%04X", c) << " measured " << length;
              return length != 0;
            }),
            kWhiteSpaceSet);
}

// Bytes that make no character, or not a whole one, are never white space.
TEST(WhiteSpaceLengthAt, BytesThatMakeNoCharacter) {
  const std::string_view cases[] = {
      {},
      "",
      "\x85",              // the last byte of U+0085 alone
      "\xA0",              // the last byte of U+00A0 alone
      "\xC2",              // U+0085 cut short
      "\xE3\x80",          // U+3000 cut short
      "\xE3\x80 ",         // U+3000 cut short, then a space
      "\xE2\x80\x20",      // a space where the last byte of U+2000 belongs
      "\xC0\xA0",          // U+0020 overlong in two bytes
      "\xC0\x89",          // U+0009 overlong in two bytes
      "\xE0\x80\xA0",      // U+0020 overlong in three bytes
      "\xF0\x80\x80\xA0",  // U+0020 overlong in four bytes
      "\xF0\x82\x80\x80",  // U+2000 overlong in four bytes
      "\xED\xA0\x80",      // the surrogate U+D800
      "\xF4\x90\x80\x80",  // U+110000
      "\xF8\x88\x80\x80\x80",
      "\xFF",
  };
  for (std::string_view text : cases) {
    EXPECT_EQ(whiteSpaceLengthAt(text), 0u)
        << "text: " << testing::PrintToString(std::string(text));
  }
}

// Each character trimmed at one end, the rest kept as it is; none trimmed
// that is outside the set.
TEST(TrimWhiteSpace, TheWholeSetAtEitherEnd) {
  auto trimmedAt = [](bool atStart) {
    return [atStart](char32_t c) {
      std::string character = utf8(c);
      std::string text = atStart ? character + "1" : "1" + character;
      std::string_view trimmed = trimWhiteSpace(text);
      EXPECT_TRUE(trimmed == "1" || trimmed == text)
          << hex("U+%04X", c) << " trimmed to "
          << testing::PrintToString(std::string(trimmed));
      return trimmed == "1";
    };
  };
  EXPECT_EQ(codePointsWhere(trimmedAt(true)), kWhiteSpaceSet);
  EXPECT_EQ(codePointsWhere(trimmedAt(false)), kWhiteSpaceSet);
}

TEST(TrimWhiteSpace, Cases) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {{}, ""},
      {"", ""},
      {" ", ""},
      {" \t\n\v\f\r", ""},
      {"1", "1"},
      {" 1 ", "1"},
      {"\r\n2\r\n", "2"},
      {" 1 2 ", "1 2"},
      {" \xE3\x80\x80 \xC2\xA0", ""},
      {"\xE3\x80\x80z\xE3\x80\x80", "z"},
      {"\xE2\x80\x87z\xE2\x80\x87", "z"},  // U+2007
      {"\xC2\x85z\xC2\x85", "z"},          // U+0085
      {{"\0 ", 2}, {"\0", 1}},
      // Characters next to the set are kept.
      {"\x08z\x0E", "\x08z\x0E"},
      {"\x1Fz\x21", "\x1Fz\x21"},
      {"\xC2\x84z\xC2\x86", "\xC2\x84z\xC2\x86"},
      {"\xC2\x9Fz\xC2\xA1", "\xC2\x9Fz\xC2\xA1"},
      {"\xE1\x99\xBFz\xE1\x9A\x81", "\xE1\x99\xBFz\xE1\x9A\x81"},
      {" \xE1\xA0\x8Ez\xE1\xA0\x8E ", "\xE1\xA0\x8Ez\xE1\xA0\x8E"},
      {" \xE2\x80\x8Bz\xE2\x80\x8B ", "\xE2\x80\x8Bz\xE2\x80\x8B"},
      {" \xE2\x81\xA0z\xE2\x81\xA0 ", "\xE2\x81\xA0z\xE2\x81\xA0"},
      {" \xEF\xBB\xBFz\xEF\xBB\xBF ", "\xEF\xBB\xBFz\xEF\xBB\xBF"},
      // The last bytes of U+0085 and U+00A0 alone are no characters.
      {" \x85z\x85 ", "\x85z\x85"},
      {" \xA0z\xA0 ", "\xA0z\xA0"},
      // Lone continuation bytes, and white space beyond them.
      {" \x80 ", "\x80"},
      {"\x80\x80\x80\x80\x80 ", "\x80\x80\x80\x80\x80"},
      {"1\x80\x80\x80\x80 ", "1\x80\x80\x80\x80"},
      {"1\x80\xE2\x80\x80", "1\x80"},
      // A lead byte before a whole character of white space.
      {"\xE2\xE2\x80\x80", "\xE2"},
      {"\xE2\x80\x80\xE2", "\xE2"},
      // White space cut short, at either end.
      {" \xE3\x80z", "\xE3\x80z"},
      {"1\xE3\x80 ", "1\xE3\x80"},
      {"\xC2z\xC2", "\xC2z\xC2"},
      {"\xE2\x80z\xE2\x80", "\xE2\x80z\xE2\x80"},
      // Broken and overlong forms of white space.
      {" \xE2\x20\x80 ", "\xE2\x20\x80"},
      {"\xC0\xA0z\xC0\xA0", "\xC0\xA0z\xC0\xA0"},
      {"\xE0\x80\xA0z\xE0\x80\xA0", "\xE0\x80\xA0z\xE0\x80\xA0"},
      {"\xF0\x80\x80\xA0z\xF0\x80\x80\xA0",
       "\xF0\x80\x80\xA0z\xF0\x80\x80\xA0"},
      {"\xF0\x82\x80\x80z\xF0\x82\x80\x80",
       "\xF0\x82\x80\x80z\xF0\x82\x80\x80"},
      // Surrogates, U+10FFFF, and values past it.
      {" \xED\xA0\x80 \xED\xBF\xBF ", "\xED\xA0\x80 \xED\xBF\xBF"},
      {" \xF4\x8F\xBF\xBF ", "\xF4\x8F\xBF\xBF"},
      {" \xF4\x90\x80\x80 ", "\xF4\x90\x80\x80"},
      {" \xF8\x88\x80\x80\x80 ", "\xF8\x88\x80\x80\x80"},
      {" \xFF\xFE ", "\xFF\xFE"},
  };
  for (auto [text, expected] : cases) {
    EXPECT_EQ(trimWhiteSpace(text), expected)
        << "text: " << testing::PrintToString(std::string(text));
  }
}

TEST(TrimWhiteSpace, GivesAViewIntoTheText) {
  const std::string text = "\xE3\x80\x80 12\r\n";
  std::string_view trimmed = trimWhiteSpace(text);
  EXPECT_EQ(trimmed.data(), text.data() + 4);
  EXPECT_EQ(trimmed.size(), 2u);
}

TEST(CharacterLength, LeadBytes) {
  EXPECT_EQ(lengthsByByte([](char lead) {
              return characterLength(std::string_view(&lead, 1));
            }),
            "00..7F:1 80..C1:0 C2..DF:2 E0..EF:3 F0..F4:4 F5..FF:0");
}

// The second byte's range depends on the lead: overlong forms, surrogates
// and values past U+10FFFF are ruled out there.
TEST(CharacterLength, SecondBytes) {
  const std::pair<char, std::string_view> cases[] = {
      {'\xC2', "00..7F:0 80..BF:2 C0..FF:0"},
      {'\xDF', "00..7F:0 80..BF:2 C0..FF:0"},
      {'\xE0', "00..9F:0 A0..BF:3 C0..FF:0"},
      {'\xE1', "00..7F:0 80..BF:3 C0..FF:0"},
      {'\xEC', "00..7F:0 80..BF:3 C0..FF:0"},
      {'\xED', "00..7F:0 80..9F:3 A0..FF:0"},
      {'\xEE', "00..7F:0 80..BF:3 C0..FF:0"},
      {'\xEF', "00..7F:0 80..BF:3 C0..FF:0"},
      {'\xF0', "00..8F:0 90..BF:4 C0..FF:0"},
      {'\xF1', "00..7F:0 80..BF:4 C0..FF:0"},
      {'\xF3', "00..7F:0 80..BF:4 C0..FF:0"},
      {'\xF4', "00..7F:0 80..8F:4 90..FF:0"},
      {'A', "00..FF:0"},
      {'\x80', "00..FF:0"},
      {'\xC1', "00..FF:0"},
      {'\xF5', "00..FF:0"},
  };
  for (auto [lead, expected] : cases) {
    EXPECT_EQ(lengthsByByte([lead](char second) {
                const char prefix[] = {lead, second};
                return characterLength(std::string_view(prefix, 2));
              }),
              expected)
        << "lead: " << hex("%02X", static_cast<unsigned char>(lead));
  }
}

TEST(CharacterLength, Prefixes) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", 0},
      {{"\0", 1}, 1},
      {"\n", 1},
      {"\xE0\xA0\x80", 3},
      {"\xE3\x80\x80", 3},
      {"\xEF\xBB\xBF", 3},
      {"\xED\x9F\xBF", 3},
      {"\xF0\x90\x80", 4},
      {"\xF0\x90\x80\x80", 4},
      {"\xF4\x8F\xBF\xBF", 4},
      // A byte that cannot continue the character, at any place.
      {"\xC2\x41", 0},
      {"\xC2\xC2", 0},
      {"\xE3\x80\x41", 0},
      {"\xE3\x80\xE3", 0},
      {"\xF0\x90\x80\x41", 0},
      {"\xF0\x90\xC0", 0},
      // A character followed by more bytes is no prefix of one.
      {"AB", 0},
      {"A\x80", 0},
      {"\xC2\x80\x80", 0},
      {"\xE3\x80\x80\x80", 0},
      // No character is longer than 4 bytes.
      {"\xF0\x90\x80\x80\x80", 0},
      {"\xF0\x90\x80\x80\xF0\x90\x80\x80", 0},
      {"12345678", 0},
      // Surrogates and values past U+10FFFF.
      {"\xED\xA0\x80", 0},
      {"\xED\xBF\xBF", 0},
      {"\xF4\x90\x80\x80", 0},
      {"\xF7\xBF\xBF\xBF", 0},
  };
  for (auto [prefix, expected] : cases) {
    EXPECT_EQ(characterLength(prefix), expected)
        << "prefix: " << testing::PrintToString(std::string(prefix));
  }
}

// Every character read byte by byte: each of its prefixes can still be
// completed, and to the character's own length.
TEST(CharacterLength, EveryCharacterByteByByte) {
  EXPECT_EQ(codePointsWhere([](char32_t c) {
              std::string character = utf8(c);
              std::string_view bytes = character;
              for (std::size_t n = 1; n <= bytes.size(); ++n) {
                if (characterLength(bytes.substr(0, n)) != bytes.size()) {
                  return true;
                }
              }
              return false;
            }),
            "");
}

}  // namespace
