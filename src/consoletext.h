#pragma once

#include <cstddef>
#include <string_view>

// The text typed at the console, as the dialogue reads it: UTF-8, in which
// white space is exactly U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. Bytes that
// make no valid, complete UTF-8 character (broken, overlong or truncated
// sequences, lone continuation bytes, surrogates, values past U+10FFFF) are
// never white space.

// The length in bytes of the white-space character at the start of text, or
// 0 when text is empty or begins with anything else.
std::size_t whiteSpaceLengthAt(std::string_view text);

// The part of text between the white-space characters at either end, as a
// view into text; it is kept byte for byte, valid UTF-8 or not.
std::string_view trimWhiteSpace(std::string_view text);

// The length in bytes (1 to 4) of the valid UTF-8 character that begins with
// the bytes of prefix, or 0 when no valid character begins so (an empty
// prefix, and one of more than 4 bytes, included). Read a byte at a time, a
// character can still be completed exactly while this is not 0.
std::size_t characterLength(std::string_view prefix);
