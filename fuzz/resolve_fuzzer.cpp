// Resolution of any text under any tag never crashes and keeps its
// promises: a failure only for a known tag that does not fit, a value of the
// kind its tag names, and a text that isPlainSafeText accepts comes back as
// that very text when it is written and read again.
//
// Input: the first byte picks the tag, the rest is the text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "settingsdoc/reading.h"
#include "settingsdoc/resolve.h"
#include "settingsdoc/writing.h"

namespace {

using fuzzcheck::check;
using namespace settingsdoc;

// clang-format off
constexpr std::string_view kTags[] = {
    "",         "",          "",
    "",         kStrTag,     kIntTag,
    kBoolTag,   kNullTag,    kFloatTag,
    kTimestampTag, kBinaryTag, kMergeTag,
    "!",        "!foo",      "tag:yaml.org,2002:seq",
    "tag:yaml.org,2002:",
};
// clang-format on
constexpr std::string_view kResolvedTags[] = {
    kNullTag, kBoolTag, kIntTag, kFloatTag, kTimestampTag, kStrTag};

bool isResolvedTag(std::string_view tag) {
  for (std::string_view t : kResolvedTags) {
    if (tag == t) {
      return true;
    }
  }
  return false;
}

// The value kind that a resolved tag promises.
bool fitsTag(const Resolved& r) {
  Kind kind = r.value.kind();
  if (r.tag == kNullTag) {
    return kind == Kind::null;
  }
  if (r.tag == kBoolTag) {
    return kind == Kind::boolean;
  }
  if (r.tag == kIntTag) {
    if (kind == Kind::unsignedInteger) {
      // Only numbers above the signed range take this kind.
      return r.value.unsignedInteger() > static_cast<std::uint64_t>(INT64_MAX);
    }
    return kind == Kind::integer;
  }
  if (r.tag == kFloatTag) {
    return kind == Kind::floating;
  }
  return kind == Kind::null;  // texts and timestamps hold no value
}

std::string describe(std::string_view tag, std::string_view text,
                     const Result<Resolved>& r) {
  return "tag: " + std::string(tag) + "\ntext: " + std::string(text) +
         "\nresolved: " + std::string(r.value.tag) + " " +
         testsupport::render(r.value.value) + "\nfailure: " + r.failure.text;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = text[i];
    std::size_t n = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    if (n == 0 || i + n > text.size()) {
      return false;
    }
    std::uint32_t cp = c & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
      unsigned char d = text[i + k];
      if ((d & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (d & 0x3F);
    }
    constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

// Writes {k: text} and reads it back: the value must be text again.
void checkWrittenAndReadBack(std::string_view text, bool plainSafe) {
  RootMapping root;
  root.mapping().set(root.memory(), DocValue::textIn(root.memory(), "k"),
                     DocValue::textIn(root.memory(), text));
  Result<std::string> written = writeSettingsDocument(root);
  check(!written.failure, "writing one text fails", written.failure.text);
  if (!plainSafe && isValidUtf8(text)) {
    check(written.value != "k: " + std::string(text) + "\n",
          "a text that is not plain-safe is written plain", written.value);
  }
  RootMapping reread;
  Failure failure = readSettingsDocument(written.value, reread);
  check(!failure, "one written text does not read back",
        failure.text + "\nwritten:\n" + written.value);
  const DocValue* value = reread.mapping().find("k");
  check(
      reread.mapping().size() == 1 && value != nullptr &&
          value->kind() == Kind::text && value->text() == text,
      "one written text reads back as something else",
      "written:\n" + written.value + "\nread: " + testsupport::render(reread));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::string_view tag = kTags[data[0] % std::size(kTags)];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  Result<Resolved> r = resolveScalar(tag, text);
  if (r.failure) {
    check(isResolvedTag(tag) && tag != kStrTag,
          "resolution fails for a tag that never fails",
          describe(tag, text, r));
    check(r.failure.text.starts_with("yaml: cannot decode ") &&
              r.failure.text.ends_with("` as a " + shortTag(tag)) &&
              r.failure.text.find(" `" + std::string(text) + "` as a ") !=
                  std::string::npos,
          "a malformed resolution failure", describe(tag, text, r));
    return 0;
  }
  check(fitsTag(r.value), "the value does not fit its tag",
        describe(tag, text, r));
  if (!tag.empty()) {
    check(r.value.tag == tag, "a tagged scalar resolves to another tag",
          describe(tag, text, r));
    return 0;
  }

  // With the empty tag: the resolved tag is a standard one, and resolving
  // the text again under that tag gives the same value.
  check(isResolvedTag(r.value.tag), "an untagged scalar gets an odd tag",
        describe(tag, text, r));
  Result<Resolved> again = resolveScalar(r.value.tag, text);
  check(!again.failure && again.value.tag == r.value.tag &&
            testsupport::render(again.value.value) ==
                testsupport::render(r.value.value),
        "resolving under the resolved tag gives something else",
        describe(tag, text, r) +
            "\nagain: " + describe(r.value.tag, text, again));

  bool sexagesimal = isSexagesimalFloat(text);
  check(!sexagesimal || r.value.tag == kStrTag,
        "a base-60 number resolves to something other than text",
        describe(tag, text, r));
  bool plainSafe = isPlainSafeText(text);
  check(plainSafe == (r.value.tag == kStrTag && !sexagesimal),
        "isPlainSafeText disagrees with resolution", describe(tag, text, r));
  checkWrittenAndReadBack(text, plainSafe);
  return 0;
}
