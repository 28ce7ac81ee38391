/*
 * Pins down how a scalar's text, alone or under a tag, turns into a typed value, and which texts
 * may be written without quotes. Most tests are tables whose rows go through resolved, which calls
 * resolveScalar and has describe flatten the outcome into one string, so that kind, value and
 * failure are compared together. checkUntagged also asks isPlainSafeText about the same text,
 * which ties writing to reading. The float tests build their longest decimals digit by digit with
 * multiplied and extended, because no double could hold those values. The tests share constants
 * and helpers but no mutable state, so they can run in any order.
 */
#include "settingsdoc/resolve.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/edgememory.h"

namespace settingsdoc {
namespace {

// A resolution as one short text: the kind and the value ("int 10",
// "uint 9223372036854775808", "float 8", "null", "bool true"), "str" or a
// passed-through tag with the text the caller keeps, "timestamp", or the
// failure text whole. A value where none belongs shows up after the kind.
std::string describe(std::string_view text, const Result<Resolved>& result) {
  // On failure the value is not looked at, so a failure text can never be mixed up with a
  // half-filled resolution.
  if (result.failure) {
    return result.failure.text;
  }
  const Resolved& r = result.value;
  std::string out;
  if (r.tag == kNullTag) {
    out = "null";
  } else if (r.tag == kBoolTag) {
    out = "bool";
  } else if (r.tag == kIntTag) {
    // Both integer kinds carry the same !!int tag; only the kind tells whether the value went
    // beyond the signed range, as 9223372036854775808 does.
    out = r.value.kind() == Kind::unsignedInteger ? "uint" : "int";
  } else if (r.tag == kFloatTag) {
    out = "float";
  } else if (r.tag == kTimestampTag) {
    out = "timestamp";
  } else if (r.tag == kStrTag) {
    out = "str " + std::string(text);
  } else {
    out = shortTag(r.tag) + " " + std::string(text);
  }
  // The value is printed by its own kind and not by the tag, so a disagreement between the two
  // becomes visible: a !!str result that also held the integer 12 would read "str 12 12". A null
  // value adds nothing, hence a bare "timestamp" in a table also states that no value was stored.
  switch (r.value.kind()) {
    case Kind::null:
      break;
    case Kind::boolean:
      out += r.value.boolean() ? " true" : " false";
      break;
    case Kind::integer:
      out += " " + std::to_string(r.value.integer());
      break;
    case Kind::unsignedInteger:
      out += " " + std::to_string(r.value.unsignedInteger());
      break;
    case Kind::floating: {
      double d = r.value.floating();
      char buffer[64];
      // Without a precision, to_chars gives the shortest text that reads back as the same double,
      // so two different doubles never print alike. That is why the smallest subnormal, about
      // 4.94e-324, shows as "5e-324". It also keeps the sign of zero, which separates "float -0"
      // from "float 0".
      char* end = std::to_chars(buffer, buffer + sizeof buffer, d).ptr;
      // A NaN can carry a sign bit, which to_chars may print as "-nan"; the fixed word keeps the
      // expected text independent of it.
      out += " " + (std::isnan(d) ? "nan" : std::string(buffer, end));
      break;
    }
    default:
      out += " (a collection)";
  }
  return out;
}

// An empty tag stands for an untagged scalar. resolveScalar takes the tag before the text, the
// reverse of the order here, and since both are string views a swap would compile.
std::string resolved(std::string_view text, std::string_view tag = {}) {
  return describe(text, resolveScalar(tag, text));
}

struct UntaggedCase {
  std::string_view text;
  std::string_view expected;
  // What isPlainSafeText must answer. In the tables given to checkUntagged it is true exactly
  // where the text resolves to a string. It says nothing about YAML's syntax: " 12" counts as safe
  // although a plain scalar would lose its leading space.
  bool plainSafe;
};

// Takes a pair of pointers so that arrays and the vector of the page-edge test can both be passed.
// The checks are EXPECT, so one wrong row does not hide those after it.
void checkUntagged(const UntaggedCase* begin, const UntaggedCase* end) {
  for (const UntaggedCase* c = begin; c != end; ++c) {
    EXPECT_EQ(resolved(c->text), c->expected) << "text: " << c->text;
    EXPECT_EQ(isPlainSafeText(c->text), c->plainSafe) << "text: " << c->text;
  }
}

// The words match in lower case, capitalised or in upper case, not in a free mix: "Null" is null
// but "nULL" is text. Not-a-number has its own set, where ".NaN" counts and ".Nan" does not. "<<"
// comes out as an ordinary string here, without a merge tag.
TEST(ResolveScalar, FixedWordsMatchOnlyExactly) {
  const UntaggedCase cases[] = {
      {"", "null", false},
      {"~", "null", false},
      {"null", "null", false},
      {"Null", "null", false},
      {"NULL", "null", false},
      {"nULL", "str nULL", true},
      {"yEs", "str yEs", true},
      {"tRUE", "str tRUE", true},
      {".Nan", "str .Nan", true},
      {"nan", "str nan", true},
      {"inf", "str inf", true},
      {"y", "bool true", false},
      {"Yes", "bool true", false},
      {"ON", "bool true", false},
      {"True", "bool true", false},
      {"n", "bool false", false},
      {"NO", "bool false", false},
      {"off", "bool false", false},
      {"FALSE", "bool false", false},
      {".nan", "float nan", false},
      {".NaN", "float nan", false},
      {".inf", "float inf", false},
      {"+.INF", "float inf", false},
      {"-.Inf", "float -inf", false},
      {"yes!", "str yes!", true},
      {"falsely", "str falsely", true},
      {"-.inf_", "str -.inf_", true},
      {"<<", "str <<", true},
      {"abc", "str abc", true},
      {"\xC3\xA9", "str \xC3\xA9", true},
      {" 12", "str  12", true},
  };
  checkUntagged(std::begin(cases), std::end(cases));
}

// Underscores are dropped before the base is chosen, so "0_x_1F" is 0x1F, but one in first place
// makes text. A leading 0 means octal: "012" is 1 * 8 + 2 = 10, while "08" has no octal reading
// and falls through to a float. A sign after the prefix is accepted for a lower-case "0b" with
// nothing before it. Past the signed range an unsigned value is tried, unless a sign is written;
// past that, decimals become floats, but numbers with a base prefix become text.
TEST(ResolveScalar, IntegersWithAutomaticBase) {
  const UntaggedCase cases[] = {
      {"12", "int 12", false},
      {"+12", "int 12", false},
      {"-12", "int -12", false},
      {"012", "int 10", false},
      {"0o12", "int 10", false},
      {"0O12", "int 10", false},
      {"0x1F", "int 31", false},
      {"0X1f", "int 31", false},
      {"-0x10", "int -16", false},
      {"+0x10", "int 16", false},
      {"0b101", "int 5", false},
      {"0B101", "int 5", false},
      {"0755", "int 493", false},
      {"00", "int 0", false},
      {"-0", "int 0", false},
      {"+0", "int 0", false},
      {"08", "float 8", false},
      {"09", "float 9", false},
      {"08.5", "float 8.5", false},
      {"1_000", "int 1000", false},
      {"1_", "int 1", false},
      {"1__0", "int 10", false},
      {"0_x_1F", "int 31", false},
      {"-_1", "int -1", false},
      {"_1000", "str _1000", true},
      {"0x", "str 0x", true},
      {"0b", "str 0b", true},
      {"0o", "str 0o", true},
      {"0x_", "str 0x_", true},
      {"0b2", "str 0b2", true},
      {"0o8", "str 0o8", true},
      {"0x1G", "str 0x1G", true},
      {"0x-1", "str 0x-1", true},
      {"--1", "str --1", true},
      {"+-1", "str +-1", true},
      {"-", "str -", true},
      {"+", "str +", true},
      {"0b-101", "int -5", false},
      {"0b+11", "int 3", false},
      {"-0b-101", "str -0b-101", true},
      {"0B-101", "str 0B-101", true},
      {"1b-101", "str 1b-101", true},
      {"0b-1000000000000000000000000000000000000000000000000000000000000000",
       "int -9223372036854775808", false},
      {"0b+1000000000000000000000000000000000000000000000000000000000000000",
       "str "
       "0b+1000000000000000000000000000000000000000000000000000000000000000",
       true},
      {"9223372036854775807", "int 9223372036854775807", false},
      {"-9223372036854775808", "int -9223372036854775808", false},
      {"-9223372036854775807", "int -9223372036854775807", false},
      {"-9223372036854775806", "int -9223372036854775806", false},
      {"0x7FFFFFFFFFFFFFFF", "int 9223372036854775807", false},
      {"-0x8000000000000000", "int -9223372036854775808", false},
      {"9223372036854775808", "uint 9223372036854775808", false},
      {"18446744073709551615", "uint 18446744073709551615", false},
      {"0xFFFFFFFFFFFFFFFF", "uint 18446744073709551615", false},
      {"18446744073709551616", "float 18446744073709551616", false},
      {"-9223372036854775809", "float -9223372036854775808", false},
      {"+9223372036854775808", "float 9223372036854775808", false},
      {"0x10000000000000000", "str 0x10000000000000000", true},
      {"0x00000000000000000001", "int 1", false},
      {"00000000000000000000000000777", "int 511", false},
      {"0o1777777777777777777777", "uint 18446744073709551615", false},
      {"0o2000000000000000000000", "str 0o2000000000000000000000", true},
      {"0b1111111111111111111111111111111111111111111111111111111111111111",
       "uint 18446744073709551615", false},
      {"-0o10", "int -8", false},
      {"0o_7", "int 7", false},
      {"0x+1F", "str 0x+1F", true},
      {"0o-7", "str 0o-7", true},
      {"0b-+1", "str 0b-+1", true},
      {"0x0x1", "str 0x0x1", true},
      {"0x 1F", "str 0x 1F", true},
      {"0b1 ", "str 0b1 ", true},
      {"1 ", "str 1 ", true},
      {"1,000", "str 1,000", true},
      {"0b-10000000000000000000000000000000000000000000000000000000000000000",
       "str "
       "0b-10000000000000000000000000000000000000000000000000000000000000000",
       true},
  };
  checkUntagged(std::begin(cases), std::end(cases));
}

TEST(ResolveScalar, DecimalFloats) {
  const UntaggedCase cases[] = {
      {"1.5", "float 1.5", false},
      {"1.", "float 1", false},
      {"0.5", "float 0.5", false},
      {"-.5", "float -0.5", false},
      {"+.5", "float 0.5", false},
      {"1e3", "float 1000", false},
      {"1E+3", "float 1000", false},
      {"-0.0", "float -0", false},
      {"0.1", "float 0.1", false},
      {"1_e3", "float 1000", false},
      {"1.5_5", "float 1.55", false},
      {"1.5.5", "str 1.5.5", true},
      {"1e", "str 1e", true},
      {"1e+", "str 1e+", true},
      {"1.e3", "float 1000", false},
      {"0x1p3", "str 0x1p3", true},
      {"1e400", "str 1e400", true},
      {"-1e400", "str -1e400", true},
      {"1e99999999999999999999", "str 1e99999999999999999999", true},
      {"1.7976931348623157e308", "float 1.7976931348623157e+308", false},
      {"1.7976931348623158e308", "float 1.7976931348623157e+308", false},
      {"1.7976931348623159e308", "str 1.7976931348623159e308", true},
      {"0e99999999999999999999", "float 0", false},
  };
  checkUntagged(std::begin(cases), std::end(cases));
}

// Numbers that start with the point follow a stricter underscore rule than those that start with a
// digit: each underscore needs a digit on both sides. So "1_e3" is a float but ".5_e1" is text.
// ".5_5e1_0" reads as .55 * 10^10, which prints as 5.5e+09. Too large an exponent gives text, too
// small a one gives zero.
TEST(ResolveScalar, DotFloats) {
  const UntaggedCase cases[] = {
      {".5", "float 0.5", false},
      {".5_5", "float 0.55", false},
      {".5_5e1_0", "float 5.5e+09", false},
      {".5E+1", "float 5", false},
      {".5e-1", "float 0.05", false},
      {"._5", "str ._5", true},
      {".5_", "str .5_", true},
      {".5__5", "str .5__5", true},
      {".5e_1", "str .5e_1", true},
      {".5e1_", "str .5e1_", true},
      {".5_e1", "str .5_e1", true},
      {".e1", "str .e1", true},
      {".", "str .", true},
      {"..5", "str ..5", true},
      {".5.", "str .5.", true},
      {".5e400", "str .5e400", true},
      {".5e-400", "float 0", false},
  };
  checkUntagged(std::begin(cases), std::end(cases));
}

// Below the smallest subnormal, 2^-1074, values round to zero or to it;
// 2^-1075 itself lies halfway and goes to the even neighbour, zero.
constexpr std::string_view kTwoToMinus1075 =
    "2."
    "470328229206232720882843964341106861825299013071623822127928412503377536"
    "351043759326499181808179961898982823477228588654633283551779698981993873"
    "980053909390631503565951557022639229085839244910518443593180284993653615"
    "250031937045767824921936562366986365848075700158576926990370631192827955"
    "855133292783433840935197801553124659726357957462276646527282722005637400"
    "648549997709659947045402082816622623785739345073633900796776193057750674"
    "017632467360096895134053553745851666113422376667860416215968046191446729"
    "184030053005753084904876539171138659164623952491262365388187963623937328"
    "042389101867234849766823508986338858792562830275599565752445550725518931"
    "369083625477918694866799496832404970582102851318545139621383772282614543"
    "7693412532098591327667236328125e-324";

// A decimal "d.ddde-N" times factor, exactly, in the same form
// ("7.41...e-324" for kTwoToMinus1075 times 3).
std::string multiplied(std::string_view number, std::uint64_t factor) {
  // Works on the decimal digits as one long integer, since 2^-1075 has hundreds of significant
  // digits and no built-in type holds it exactly. The number must have one digit, a point and a
  // lower-case 'e'. Traced for "2.5e-3" times 5: digits "25" with exponent -4; 5 * 5 = 25 leaves 5
  // and carries 2; 2 * 5 + 2 = 12 leaves 2 and carries 1; that gives "125", and the result is
  // "1.25e-2".
  std::size_t e = number.find('e');
  std::string digits =
      std::string(number.substr(0, 1)) + std::string(number.substr(2, e - 2));
  // Moving the point behind the last digit lowers the exponent by the number of fraction digits,
  // so the value equals digits * 10^exponent.
  int exponent = std::stoi(std::string(number.substr(e + 1))) -
                 static_cast<int>(digits.size() - 1);
  // Each digit times a factor below 2^60, plus a carry below the factor,
  // stays well within 64 bits.
  std::uint64_t carry = 0;
  // Runs from the last digit to the first, as in long multiplication, because each carry belongs
  // to the next higher digit.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    std::uint64_t product =
        static_cast<std::uint64_t>(*it - '0') * factor + carry;
    *it = static_cast<char>('0' + product % 10);
    carry = product / 10;
  }
  std::string head;
  // The carry left over can have many digits when the factor is near 2^53. They come off lowest
  // first, so each is put in front of those before it.
  for (; carry != 0; carry /= 10) {
    head.insert(head.begin(), static_cast<char>('0' + carry % 10));
  }
  digits.insert(0, head);
  // Must follow the insertion of head: the point goes back behind the new first digit, and the
  // digits gained in front have to count in the exponent.
  exponent += static_cast<int>(digits.size() - 1);
  return digits.substr(0, 1) + "." + digits.substr(1) + "e" +
         std::to_string(exponent);
}

// number with extra digits put right before its exponent.
std::string extended(std::string_view number, std::string_view digits) {
  // The new digits follow the last digit of the fraction, so the exponent stays valid. Zeros leave
  // the value as it was, while zeros and a final 1 raise it by a tiny amount far beyond the digits
  // that were there.
  std::size_t e = number.find('e');
  return std::string(number.substr(0, e)) + std::string(digits) +
         std::string(number.substr(e));
}

TEST(ResolveScalar, TinyFloatsRoundToZeroOrASubnormal) {
  const std::string half(kTwoToMinus1075);
  // The last 5 characters of half are "e-324". They are cut off so that the extra digits land in
  // the fraction.
  const std::string justAboveHalf =
      half.substr(0, half.size() - 5) + "000001e-324";
  // Cuts one character more, the final 5 of the fraction, and puts 4999999999999 in its place,
  // which makes the value smaller than half by a trifle.
  const std::string justBelowHalf =
      half.substr(0, half.size() - 6) + "4999999999999e-324";
  // 3 * 2^-1075 lies halfway between 2^-1074 and 2 * 2^-1074.
  const std::pair<std::string, std::string_view> cases[] = {
      {"1e-400", "float 0"},
      {"-1e-400", "float -0"},
      {"1e-99999999999999999999", "float 0"},
      {"0.0001e-320", "float 0"},
      {"0.001e-320", "float 1e-323"},
      {"4.9e-324", "float 5e-324"},
      {"1e-320", "float 1e-320"},
      {"2.2250738585072011e-308", "float 2.225073858507201e-308"},
      {half, "float 0"},
      {"-" + half, "float -0"},
      {justAboveHalf, "float 5e-324"},
      {justBelowHalf, "float 0"},
      {multiplied(half, 3), "float 1e-323"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(resolved(text), expected) << "text: " << text;
  }
}

// Below 2^-1021 the doubles are the multiples of 2^-1074, and the decimals
// that lie between two of them are the hardest to round: exact halfway
// points (hundreds of digits long, ties to even), points a digit beyond the
// 800th away from them, and short texts close to them. Every row is one of
// the strongest of a sweep over a million such decimals.
TEST(ResolveScalar, SubnormalsRoundToTheNearestTiesToEven) {
  const std::string half(kTwoToMinus1075);
  // Long enough to push the digit that decides past the 800th, so a conversion that stops reading
  // before it would see an exact tie and round to the wrong side.
  const std::string zeros(300, '0');
  const std::string nines(300, '9');
  // Halfway between (2^52 - 1) * 2^-1074, the largest subnormal, and 2^-1022.
  const std::string topHalfway = multiplied(half, (std::uint64_t{1} << 53) - 1);
  // An odd multiple of 2^-1075 lies halfway between two multiples of 2^-1074. This one is (2^52 -
  // 1.5) * 2^-1074, so the tie goes down to the even 2^52 - 2, while topHalfway, at 2^52 - 0.5,
  // goes up to the even 2^52. Together they tell ties to even from a rule that goes one way. With
  // zeros and a 1 appended, belowTop is no tie any more and rounds up to 2^52 - 1.
  const std::string belowTop = multiplied(half, (std::uint64_t{1} << 53) - 3);
  const std::pair<std::string, std::string_view> cases[] = {
      {multiplied(half, 5), "float 1e-323"},
      {multiplied(half, 7), "float 2e-323"},
      {"-" + multiplied(half, 7), "float -2e-323"},
      {topHalfway, "float 2.2250738585072014e-308"},
      {belowTop, "float 2.2250738585072004e-308"},
      {extended(belowTop, zeros + "1"), "float 2.225073858507201e-308"},
      {extended(half, "0000"), "float 0"},
      {extended(half, zeros + "1"), "float 5e-324"},
      {half.substr(0, half.find('e') - 1) + "4" + nines + "e-324", "float 0"},
      {"0." + std::string(323, '0') + "247032822920623272", "float 0"},
      {"0." + std::string(323, '0') + "247032822920623273", "float 5e-324"},
      {"2.4703282292062328e-324", "float 5e-324"},
      {"2.4703282292062327e-324", "float 0"},
      {"+4.9E-324", "float 5e-324"},
      {"1e-310", "float 1e-310"},
      {"-2.2250738585072011e-308", "float -2.225073858507201e-308"},
      {"4.4501477170144023e-308", "float 4.4501477170144023e-308"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(resolved(text), expected) << "text: " << text;
  }
}

// A number out of range is zero when it is below one and no float when it
// is above: the side is that of its first significant digit once the
// exponent has moved the point, however long the digits and the exponent.
TEST(ResolveScalar, OutOfRangeNumbersTakeTheSideOfTheirFirstDigit) {
  // More zeros than a double's decimal exponent range, so neither digits nor exponent alone decide
  // a row. In the last one the 1 stands at 10^-401 and the exponent moves it to 10^399, which is
  // too large and makes text; looking only at the small fraction would have given zero.
  const std::string zeros(400, '0');
  const std::string cases[][2] = {
      {"1e+400", "str 1e+400"},
      {"-0." + zeros + "1", "float -0"},
      // An exponent without digits makes text, whatever stands before it.
      {"0." + zeros + "1e", "str 0." + zeros + "1e"},
      {"." + zeros + "1e", "str ." + zeros + "1e"},
      // Many digits and an exponent that pulls the other way: 1e320, still
      // too large, and 1e-340, too small.
      {"1" + std::string(1320, '0') + "e-1000",
       "str 1" + std::string(1320, '0') + "e-1000"},
      {"1" + std::string(1060, '0') + "e-1400", "float 0"},
      // Leading zeros, before and after the point, count for nothing.
      {zeros + "1e-800", "float 0"},
      {zeros + "." + zeros + "1e800", "str " + zeros + "." + zeros + "1e800"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(resolved(text), expected) << "text: " << text;
  }
}

// The year takes four digits, month and day one or two. A time after 'T' or 't' needs a zone, Z or
// a signed hh:mm, whereas a time after spaces must have none. The fraction may follow a point or a
// comma but needs a digit. Hours, minutes and seconds are checked against 23, 59 and 59; the
// zone's numbers are not, so "+99:99" passes. What fits no form, or names a day that does not
// exist, is text.
TEST(ResolveScalar, Timestamps) {
  const UntaggedCase cases[] = {
      {"2001-12-14", "timestamp", false},
      {"2001-1-2", "timestamp", false},
      {"2001-12-14T21:59:43Z", "timestamp", false},
      {"2001-12-14t21:59:43.10-05:00", "timestamp", false},
      {"2001-12-14T1:2:3,5+99:99", "timestamp", false},
      {"2001-12-14T23:59:59Z", "timestamp", false},
      {"2001-01-01 00:00:00", "timestamp", false},
      {"2001-12-14 21:59:43", "timestamp", false},
      {"2001-12-14   21:59:43.123456789", "timestamp", false},
      // 29 February in the years divisible by 4 but not by 100, and in
      // those divisible by 400. The year counts nowhere else, so these years
      // are picked for each digit of it to decide some row: a year read with
      // one digit at the wrong weight lands on a year of the other kind.
      {"2000-02-29", "timestamp", false},
      {"2004-2-29", "timestamp", false},
      {"0000-02-29", "timestamp", false},
      {"2024-02-29", "timestamp", false},
      {"1600-02-29", "timestamp", false},
      {"2400-02-29", "timestamp", false},
      {"1996-02-29", "timestamp", false},
      {"2010-02-29", "str 2010-02-29", true},
      {"2100-02-29", "str 2100-02-29", true},
      {"1700-02-29", "str 1700-02-29", true},
      {"2001-12-14T21:59:43", "str 2001-12-14T21:59:43", true},
      {"2001-12-14 21:59:43.10 -5", "str 2001-12-14 21:59:43.10 -5", true},
      {"2001-12-14 21:59:43Z", "str 2001-12-14 21:59:43Z", true},
      {"2001-12-14T21:59:43.Z", "str 2001-12-14T21:59:43.Z", true},
      {"2001-12-14T21:59:43+5:00", "str 2001-12-14T21:59:43+5:00", true},
      {"2001-12-14T:59:43Z", "str 2001-12-14T:59:43Z", true},
      {"2001-12-14T24:00:00Z", "str 2001-12-14T24:00:00Z", true},
      {"2001-12-14T23:60:00Z", "str 2001-12-14T23:60:00Z", true},
      {"2001-12-14T23:59:60Z", "str 2001-12-14T23:59:60Z", true},
      {"2001-12-14x", "str 2001-12-14x", true},
      {"2001-12-14 ", "str 2001-12-14 ", true},
      {"2001-02-29", "str 2001-02-29", true},
      {"1900-02-29", "str 1900-02-29", true},
      {"2001-04-31", "str 2001-04-31", true},
      {"2001-13-01", "str 2001-13-01", true},
      {"2001-00-10", "str 2001-00-10", true},
      {"2001-12-0", "str 2001-12-0", true},
      {"2001-123-1", "str 2001-123-1", true},
      {"2001-12-145", "str 2001-12-145", true},
      {"2001-12-A", "str 2001-12-A", true},
      {"2001-12-1/", "str 2001-12-1/", true},
      {"200x-12-14", "str 200x-12-14", true},
      {"02001-12-14", "str 02001-12-14", true},
      {"+2001-12-14", "str +2001-12-14", true},
  };
  checkUntagged(std::begin(cases), std::end(cases));
}

// The last day of every month and the day after it, in a common year; in a
// leap year, February and its neighbours.
TEST(ResolveScalar, TimestampsNameDaysThatExist) {
  const UntaggedCase cases[] = {
      {"2023-01-31", "timestamp", false},
      {"2023-01-32", "str 2023-01-32", true},
      {"2023-02-28", "timestamp", false},
      {"2023-02-29", "str 2023-02-29", true},
      {"2023-03-31", "timestamp", false},
      {"2023-03-32", "str 2023-03-32", true},
      {"2023-04-30", "timestamp", false},
      {"2023-04-31", "str 2023-04-31", true},
      {"2023-05-31", "timestamp", false},
      {"2023-05-32", "str 2023-05-32", true},
      {"2023-06-30", "timestamp", false},
      {"2023-06-31", "str 2023-06-31", true},
      {"2023-07-31", "timestamp", false},
      {"2023-07-32", "str 2023-07-32", true},
      {"2023-08-31", "timestamp", false},
      {"2023-08-32", "str 2023-08-32", true},
      {"2023-09-30", "timestamp", false},
      {"2023-09-31", "str 2023-09-31", true},
      {"2023-10-31", "timestamp", false},
      {"2023-10-32", "str 2023-10-32", true},
      {"2023-11-30", "timestamp", false},
      {"2023-11-31", "str 2023-11-31", true},
      {"2023-12-31", "timestamp", false},
      {"2023-12-32", "str 2023-12-32", true},
      {"2024-01-31", "timestamp", false},
      {"2024-02-29", "timestamp", false},
      {"2024-02-30", "str 2024-02-30", true},
      {"2024-03-31", "timestamp", false},
  };
  checkUntagged(std::begin(cases), std::end(cases));
}

// YAML 1.1 has base sixty numbers, in which "1:20" is 1 * 60 + 20 = 80. Here such a text resolves
// to a string, but a reader of that version would take it for a number, so it must not be written
// plain. Each group after a colon has one or two digits and stays below 60, and a fraction may
// follow only the last one. Underscores are allowed in the first group, though not in front, and
// in the fraction.
TEST(IsSexagesimalFloat, BaseSixtyNumbersAreTextButNeverPlain) {
  const std::pair<std::string_view, bool> cases[] = {
      {"1:20", true},       {"190:20:30.15", true}, {"-1:30", true},
      {"12:30:00", true},   {"+1_0:5", true},       {"1:2.", true},
      {"1:05._5_", true},   {"1:60", false},        {"12:3a", false},
      {"a:20", false},      {"1:", false},          {"1::20", false},
      {":20", false},       {"_1:20", false},       {"1:123", false},
      {"1:20.5:10", false}, {"1", false},           {"", false},
      {"0:30", true},       {"9:59", true},         {"-:30", false},
  };
  for (auto [text, expected] : cases) {
    EXPECT_EQ(isSexagesimalFloat(text), expected) << "text: " << text;
    bool isText = resolved(text).starts_with("str ");
    // An implication: whatever has the base sixty form must also have resolved to a string. Rows
    // without the form may resolve to anything, as "1" does to an integer.
    EXPECT_TRUE(isText || !expected) << "text: " << text;
    // A string loses plain safety through the base sixty form alone; a text that is no string
    // never has it.
    EXPECT_EQ(isPlainSafeText(text), isText && !expected) << "text: " << text;
  }
}

// Reading keeps the texts of a document's scalars one after another in one
// buffer, so the byte after a text is the first of the next scalar's text:
// [.5, e] holds ".5e". Each row is a text, the bytes that follow it there,
// and what the text alone resolves to; none of them may be written plain.
TEST(ResolveScalar, LooksAtNoByteAfterTheText) {
  struct FollowedCase {
    std::string_view text;
    std::string_view next;
    std::string_view expected;
  };
  const FollowedCase cases[] = {
      {".5", "e", "float 0.5"},
      {".5", "5", "float 0.5"},
      {"1.5", "e", "float 1.5"},
      {"08", ".5", "float 8"},
      {"2001-12-1", "4", "timestamp"},
      {"2001-12-14 21:59:43", ".5", "timestamp"},
      {"2001-12-14 21:59:43.1", "2", "timestamp"},
      {"1:5", "9", "str 1:5"},
      {"1:20", ":", "str 1:20"},
      {"1:20", ".", "str 1:20"},
      {"1:20.", "5", "str 1:20."},
  };
  for (const FollowedCase& c : cases) {
    std::string buffer = std::string(c.text) + std::string(c.next);
    // The view is taken first and then shortened, so it still points into buffer with the
    // following bytes right behind it. Calling substr on the string would make a copy that ends at
    // the text and leave nothing to test. A look one byte too far in the first row would find
    // ".5e", which is text.
    std::string_view text = std::string_view(buffer).substr(0, c.text.size());
    EXPECT_EQ(resolved(text), c.expected) << "text: " << c.text;
    EXPECT_FALSE(isPlainSafeText(text)) << "text: " << c.text;
  }
}

// Not even read: each text is made to end where a page that may not be read
// begins, so that a look at the byte after it stops the test. The texts end
// where a digit run, a field of a date or a time, an exponent or a sign
// could go on.
TEST(ResolveScalar, ReadsNoBytePastTheEndOfTheText) {
  const UntaggedCase cases[] = {
      {"1", "int 1", false},
      {"a", "str a", true},
      {"+", "str +", true},
      {"1e", "str 1e", true},
      {".", "str .", true},
      {".5e", "str .5e", true},
      {".5_", "str .5_", true},
      {"0b", "str 0b", true},
      {"0b+", "str 0b+", true},
      {"0b-1", "int -1", false},
      {"1:", "str 1:", true},
      {"2001-12-", "str 2001-12-", true},
      {"2001-12-14T21:59:", "str 2001-12-14T21:59:", true},
      {"2001-12-14T21:59:43+05:", "str 2001-12-14T21:59:43+05:", true},
  };
  // Declared before the vector because the views stored there point into this memory, which has to
  // last until checkUntagged is done.
  testsupport::EdgeMemory memory(testsupport::EdgeMemory::Edge::afterEnd);
  std::vector<UntaggedCase> atTheEdge;
  for (const UntaggedCase& c : cases) {
    // Asks for exactly the text's length at an alignment of 1, so that texts of odd lengths can
    // also end right at the edge. No terminating zero is copied, as it would itself be a readable
    // byte after the text.
    void* copy = memory.allocate(c.text.size(), 1);
    std::memcpy(copy, c.text.data(), c.text.size());
    atTheEdge.push_back({{static_cast<const char*>(copy), c.text.size()},
                         c.expected,
                         c.plainSafe});
  }
  checkUntagged(atTheEdge.data(), atTheEdge.data() + atTheEdge.size());
}

constexpr std::string_view kPrefix = "tag:yaml.org,2002:";

// !!str keeps any text as it is. For the other standard tags the text must resolve to the same
// tag, and the failure names what it resolved to. !!float also takes integers in the signed range,
// rounding if needed: 9007199254740993 is 2^53 + 1 and becomes 2^53. An unsigned value is refused,
// and is still named !!int. A date counts as a timestamp only when untagged or under !!timestamp,
// so under !!int it is reported as !!str.
TEST(ResolveScalar, TaggedScalarsAreCheckedAgainstTheirTag) {
  struct TaggedCase {
    std::string_view tag;  // short form
    std::string_view text;
    std::string_view expected;
  };
  const TaggedCase cases[] = {
      {"str", "12", "str 12"},
      {"str", "~", "str ~"},
      {"str", "", "str "},
      {"str", "2001-12-14", "str 2001-12-14"},
      {"int", "0x10", "int 16"},
      {"int", "1_000", "int 1000"},
      {"int", "0b-101", "int -5"},
      {"int", "18446744073709551615", "uint 18446744073709551615"},
      {"int", "abc", "yaml: cannot decode !!str `abc` as a !!int"},
      {"int", "", "yaml: cannot decode !!null `` as a !!int"},
      {"int", "2001-12-14",
       "yaml: cannot decode !!str `2001-12-14` as a !!int"},
      {"int", "1.5", "yaml: cannot decode !!float `1.5` as a !!int"},
      {"float", "1", "float 1"},
      {"float", "0x10", "float 16"},
      {"float", "-9223372036854775808", "float -9223372036854775808"},
      {"float", "9007199254740993", "float 9007199254740992"},
      {"float", ".inf", "float inf"},
      {"float", "2.5", "float 2.5"},
      {"float", "18446744073709551615",
       "yaml: cannot decode !!int `18446744073709551615` as a !!float"},
      {"float", "1e400", "yaml: cannot decode !!str `1e400` as a !!float"},
      {"bool", "1", "yaml: cannot decode !!int `1` as a !!bool"},
      {"bool", "Off", "bool false"},
      {"null", "~", "null"},
      {"null", "", "null"},
      {"null", "no", "yaml: cannot decode !!bool `no` as a !!null"},
      {"timestamp", "2001-12-14", "timestamp"},
      {"timestamp", "2001-12-14 21:59:43", "timestamp"},
      {"timestamp", "12", "yaml: cannot decode !!int `12` as a !!timestamp"},
      {"timestamp", "2001-02-29",
       "yaml: cannot decode !!str `2001-02-29` as a !!timestamp"},
  };
  for (const TaggedCase& c : cases) {
    std::string tag = std::string(kPrefix) + std::string(c.tag);
    EXPECT_EQ(resolved(c.text, tag), c.expected)
        << "tag: " << c.tag << ", text: " << c.text;
  }
}

// Tags are compared whole and with case, so "Int" is not the integer tag. For tags of this kind
// the text is not examined: "12" and "~" give no value, and nothing fails.
TEST(ResolveScalar, OtherTagsPassThroughUnchanged) {
  const std::string_view tags[] = {
      "tag:yaml.org,2002:binary",
      "tag:yaml.org,2002:merge",
      "tag:yaml.org,2002:seq",
      "tag:yaml.org,2002:map",
      "tag:yaml.org,2002:",
      "tag:yaml.org,2002:Int",
      "!",
      "!local",
      "tag:example.com,2000:app",
  };
  for (std::string_view tag : tags) {
    for (std::string_view text : {"12", "abc", "", "~"}) {
      // A copy with an address of its own, because equal string literals may share one and the
      // pointer check below would then prove less.
      std::string ownTag(tag);
      Result<Resolved> r = resolveScalar(ownTag, text);
      EXPECT_EQ(describe(text, r), shortTag(tag) + " " + std::string(text))
          << "tag: " << tag << ", text: " << text;
      // The resolved tag is a view of the very characters passed in, so a caller has to keep its
      // tag alive for as long as it uses the result.
      EXPECT_EQ(r.value.tag.data(), ownTag.data()) << "tag: " << tag;
    }
  }
}

// Only the exact standard prefix is shortened, even with nothing after it; the same prefix with
// the year 2001 stays whole, as does an empty tag.
TEST(ShortTag, StandardTagsGetTheDoubleExclamationMark) {
  EXPECT_EQ(shortTag("tag:yaml.org,2002:str"), "!!str");
  EXPECT_EQ(shortTag("tag:yaml.org,2002:timestamp"), "!!timestamp");
  EXPECT_EQ(shortTag("tag:yaml.org,2002:"), "!!");
  EXPECT_EQ(shortTag("!local"), "!local");
  EXPECT_EQ(shortTag("!"), "!");
  EXPECT_EQ(shortTag("tag:yaml.org,2001:str"), "tag:yaml.org,2001:str");
  EXPECT_EQ(shortTag(""), "");
}

TEST(ResolveScalar, LongTextsWithUnderscores) {
  // Longer than any local buffer, so the underscores go another way.
  std::string digits = "1";
  for (int i = 0; i < 30; ++i) {
    digits += "_0";
  }
  // A 1 and thirty zeros exceed the unsigned 64-bit range, so the decimal integer ends up as a
  // float.
  EXPECT_EQ(resolved(digits), "float 1e+30");
  std::string fraction = ".";
  for (int i = 0; i < 100; ++i) {
    fraction += "2_";
  }
  // The closing digit is needed, since a number that starts with the point may not end in an
  // underscore.
  fraction += "5";
  EXPECT_EQ(resolved(fraction), "float 0.2222222222222222");
  // The leading zero still selects octal once the underscores are gone: 7 * 64 + 5 * 8 + 5 = 493.
  EXPECT_EQ(resolved("0_0_0_0_0_0_0_0_0_0_0_0_0_0_0_0_0_0_0_0_0_0_0_0_0_0_0_0"
                     "_0_0_0_0_0_0_0_0_0_0_0_0_0_7_5_5"),
            "int 493");
}

}  // namespace
}  // namespace settingsdoc
