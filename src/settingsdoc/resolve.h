#pragma once

#include <string_view>

#include "result.h"
#include "settingsdoc/docvalue.h"

namespace settingsdoc {

// Full tag texts of the standard tags that the codec knows by name.
inline constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
inline constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
inline constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
inline constexpr std::string_view kTimestampTag = "tag:yaml.org,2002:timestamp";
inline constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
inline constexpr std::string_view kBinaryTag = "tag:yaml.org,2002:binary";
inline constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";
inline constexpr std::string_view kSeqTag = "tag:yaml.org,2002:seq";
inline constexpr std::string_view kMapTag = "tag:yaml.org,2002:map";

// A tag as messages show it: "!!" and the rest for the standard prefix
// ("!!int"), any other tag unchanged.
std::string shortTag(std::string_view tag);

// What a scalar is. tag is the resolved tag: one of the constants above, or
// the scalar's own tag when resolution passed it through. value holds the
// null, boolean, integer, unsigned integer or float; for a text, a timestamp
// or a passed-through tag it stays null, since the scalar's own text is the
// value and the caller already holds it.
struct Resolved {
  std::string_view tag;
  DocValue value;
};

// Types a scalar from its tag (a full tag text, or empty for none) and its
// text as the parser delivers it. Fails only when a known tag does not fit
// the text, with "yaml: cannot decode <tag> `<text>` as a <wanted tag>".
// With the empty tag it never fails.
Result<Resolved> resolveScalar(std::string_view tag, std::string_view text);

// resolveScalar with the empty tag, which cannot fail: for the plain
// scalars without a tag that make up most documents.
Resolved resolveUntagged(std::string_view text);

// The whole of isSexagesimalFloat but its first test.
bool matchesSexagesimalFloat(std::string_view text);

// True when text is a base-60 number such as 1:30 or 190:20:30.15 (which
// resolves to text, but must not be written plain). Reading asks this of
// every plain text, and the first character settles most of them.
inline bool isSexagesimalFloat(std::string_view text) {
  return !text.empty() &&
         (text[0] == '+' || text[0] == '-' ||
          (text[0] >= '0' && text[0] <= '9')) &&
         matchesSexagesimalFloat(text);
}

// True when text, written as a plain scalar, reads back as that same text.
bool isPlainSafeText(std::string_view text);

}  // namespace settingsdoc
