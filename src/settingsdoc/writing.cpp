// Writing a settings document: the RootMapping walked into LibYAML's emitter
// in block style, keys sorted, every scalar in its normal form (floats in
// shortest digits, binary values as Base64, texts quoted wherever plain would
// read back as something else), collected into one string.

#include "settingsdoc/writing.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "settingsdoc/fatal.h"
#include "settingsdoc/keyorder.h"
#include "settingsdoc/resolve.h"

namespace settingsdoc {
namespace {

// A settings file is a few kilobytes; this covers it in one allocation. The
// text of a larger document goes on in blocks of kOutputBlock bytes.
constexpr std::size_t kInitialOutputCapacity = 16 * 1024;
constexpr std::size_t kOutputBlock = 1024 * 1024;

// A base64 form this long or longer goes into a literal block of lines of
// this length, so that no line of the file runs on without end.
constexpr std::size_t kBase64LineLength = 70;

// The emitter's output: the first block, and the blocks after it once the
// text outgrows that. A string grown by doubling would hold its old and its
// new buffer at once at each growth, copy the text again each time, and end
// with up to twice the memory the text needs; the blocks are joined once,
// into a string of the exact size, and each is freed once it is copied
// (which gives its memory back at once where the allocator mapped the block
// apart from its heap, as glibc does for large blocks).
struct Output {
  std::string first;
  std::vector<std::string> more;
  std::size_t size = 0;

  Output() { first.reserve(kInitialOutputCapacity); }

  // What stopped append, kept until the emitter has returned.
  std::exception_ptr failure;

  void append(const char* bytes, std::size_t count) {
    std::string* block = more.empty() ? &first : &more.back();
    if (block->capacity() - block->size() < count) {
      block = &more.emplace_back();
      block->reserve(std::max(kOutputBlock, count));
    }
    block->append(bytes, count);
    size += count;
  }

  // Joins the blocks into one string, freeing each as soon as it is copied.
  std::string take() {
    if (more.empty()) {
      return std::move(first);
    }
    std::string text;
    text.reserve(size);
    text += first;
    std::string().swap(first);
    for (std::string& block : more) {
      text += block;
      std::string().swap(block);
    }
    return text;
  }
};

// The emitter's write handler. An exception must not pass through LibYAML's
// frames (compiled as C, they may have no unwind tables at all), so what
// stops append is kept, and the 0 that tells LibYAML of a failed write makes
// the emitter fail; emit then throws it again.
int appendToOutput(void* data, unsigned char* buffer, std::size_t size) {
  auto* output = static_cast<Output*>(data);
  try {
    output->append(reinterpret_cast<char*>(buffer), size);
    return 1;
  } catch (...) {
    output->failure = std::current_exception();
    return 0;
  }
}

// The one owner of a LibYAML emitter, which writes into output: UTF-8, with
// every character as it is.
struct Emitter {
  yaml_emitter_t raw;
  Output output;

  Emitter() {
    // LibYAML fails to initialize only when it cannot allocate its buffers.
    if (!yaml_emitter_initialize(&raw)) {
      failOutOfMemory();
    }
    yaml_emitter_set_output(&raw, appendToOutput, &output);
    yaml_emitter_set_unicode(&raw, 1);
  }
  ~Emitter() { yaml_emitter_delete(&raw); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;
};

// Makes an event; yaml_*_event_initialize fails only when it cannot
// allocate its copies (the texts given here are always valid UTF-8).
void initialized(int ok) {
  if (!ok) {
    failOutOfMemory();
  }
}

// Hands one event to the emitter, which takes ownership of it whatever the
// outcome. A refusal throws what the write handler kept, std::bad_alloc
// when LibYAML's own allocation failed (it has no text for that), or Fatal
// with LibYAML's problem.
void emit(Emitter& emitter, yaml_event_t& event) {
  if (yaml_emitter_emit(&emitter.raw, &event)) {
    return;
  }
  if (emitter.output.failure) {
    std::rethrow_exception(emitter.output.failure);
  }
  if (emitter.raw.error == YAML_MEMORY_ERROR) {
    failOutOfMemory();
  }
  const char* problem = emitter.raw.problem;
  if (problem != nullptr && problem[0] != '\0') {
    fail(std::string("yaml: ") + problem);
  }
  fail("yaml: unknown problem generating YAML content");
}

// True when text is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p != end) {
    // ASCII runs are the rule; take them eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, p, 8);
      if ((chunk & 0x8080808080808080ull) != 0) {
        break;
      }
      p += 8;
    }
    if (p == end) {
      break;
    }
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t width;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      width = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      width = 3;
      if (c == 0xE0) {
        low = 0xA0;  // below is overlong
      } else if (c == 0xED) {
        high = 0x9F;  // above are the surrogates
      }
    } else if (c >= 0xF0 && c <= 0xF4) {
      width = 4;
      if (c == 0xF0) {
        low = 0x90;  // below is overlong
      } else if (c == 0xF4) {
        high = 0x8F;  // above lies beyond U+10FFFF
      }
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < width || p[1] < low ||
        p[1] > high) {
      return false;
    }
    for (std::size_t i = 2; i < width; ++i) {
      if ((p[i] & 0xC0) != 0x80) {
        return false;
      }
    }
    p += width;
  }
  return true;
}

// Writes the float text into buffer (at least 32 bytes) and returns its
// length: shortest round-trip digits, in scientific form for exponents below
// -4 or from 6 on, in fixed form otherwise, without a needless point.
std::size_t formatFloat(double value, char* buffer) {
  if (std::isnan(value)) {
    std::memcpy(buffer, ".nan", 4);
    return 4;
  }
  if (std::isinf(value)) {
    if (value > 0) {
      std::memcpy(buffer, ".inf", 4);
      return 4;
    }
    std::memcpy(buffer, "-.inf", 5);
    return 5;
  }
  if (value == 0) {
    if (std::signbit(value)) {
      std::memcpy(buffer, "-0", 2);
      return 2;
    }
    buffer[0] = '0';
    return 1;
  }
  // The shortest scientific form is d1[.d2...dn]e±XX with at least two
  // exponent digits: exactly the scientific form wanted here.
  char scientific[32];
  char* sciEnd = std::to_chars(scientific, scientific + sizeof scientific,
                               value, std::chars_format::scientific)
                     .ptr;
  const char* expMark = static_cast<const char*>(
      std::memchr(scientific, 'e', sciEnd - scientific));
  int exponent = 0;
  std::from_chars(expMark + (expMark[1] == '+' ? 2 : 1), sciEnd, exponent);
  if (exponent < -4 || exponent >= 6) {
    std::size_t length = static_cast<std::size_t>(sciEnd - scientific);
    std::memcpy(buffer, scientific, length);
    return length;
  }
  char digits[24];
  int n = 0;
  const char* p = scientific;
  bool negative = *p == '-';
  if (negative) {
    ++p;
  }
  for (; p != expMark; ++p) {
    if (*p != '.') {
      digits[n++] = *p;
    }
  }
  int pointAt = exponent + 1;  // digits before the decimal point
  char* out = buffer;
  if (negative) {
    *out++ = '-';
  }
  if (pointAt <= 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = pointAt; i < 0; ++i) {
      *out++ = '0';
    }
    std::memcpy(out, digits, n);
    out += n;
  } else {
    for (int i = 0; i < pointAt; ++i) {
      *out++ = i < n ? digits[i] : '0';
    }
    if (n > pointAt) {
      *out++ = '.';
      std::memcpy(out, digits + pointAt, n - pointAt);
      out += n - pointAt;
    }
  }
  return static_cast<std::size_t>(out - buffer);
}

// Standard base64 with "=" padding; a form of 70 characters or more is cut
// into lines of 70, each ending with LF.
std::string base64Form(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    encoded += kAlphabet[group >> 18];
    encoded += kAlphabet[(group >> 12) & 63];
    encoded += kAlphabet[(group >> 6) & 63];
    encoded += kAlphabet[group & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t group = p[i] << 16;
    bool two = i + 1 < bytes.size();
    if (two) {
      group |= p[i + 1] << 8;
    }
    encoded += kAlphabet[group >> 18];
    encoded += kAlphabet[(group >> 12) & 63];
    encoded += two ? kAlphabet[(group >> 6) & 63] : '=';
    encoded += '=';
  }
  if (encoded.size() < kBase64LineLength) {
    return encoded;
  }
  std::string lines;
  lines.reserve(encoded.size() + encoded.size() / kBase64LineLength + 1);
  for (std::size_t at = 0; at < encoded.size(); at += kBase64LineLength) {
    lines.append(encoded, at, kBase64LineLength);
    lines += '\n';
  }
  return lines;
}

// Sends one scalar. The event gets its own copy of the text, which the
// emitter frees with free() once written.
void emitScalar(Emitter& emitter, std::string_view text,
                yaml_scalar_style_t style, const char* tag = nullptr) {
  // LibYAML takes the length as an int and measures a negative one with
  // strlen, which would cut the text at its first NUL byte or read past it.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    fail("yaml: text too long to write");
  }
  yaml_event_t event;
  if (tag != nullptr) {
    initialized(yaml_scalar_event_initialize(
        &event, nullptr, reinterpret_cast<const yaml_char_t*>(tag),
        reinterpret_cast<const yaml_char_t*>(text.data()),
        static_cast<int>(text.size()), 0, 0, style));
    emit(emitter, event);
    return;
  }
  // Filled by hand, as yaml_scalar_event_initialize would fill it, but
  // without its check of the text: every text here is valid UTF-8 already
  // (checked by emitText or known from reading, or ASCII digits and words),
  // and that check would read each byte once more.
  auto* copy = static_cast<yaml_char_t*>(std::malloc(text.size() + 1));
  if (copy == nullptr) {
    failOutOfMemory();
  }
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  std::memset(&event, 0, sizeof event);
  event.type = YAML_SCALAR_EVENT;
  event.data.scalar.value = copy;
  event.data.scalar.length = text.size();
  event.data.scalar.plain_implicit = 1;
  event.data.scalar.quoted_implicit = 1;
  event.data.scalar.style = style;
  emit(emitter, event);
}

void emitText(Emitter& emitter, std::string_view text, bool isKey,
              bool knownPlainSafe) {
  if (!knownPlainSafe && !isValidUtf8(text)) {
    std::string form = base64Form(text);
    bool multiline = form.back() == '\n';
    emitScalar(emitter, form,
               multiline ? YAML_LITERAL_SCALAR_STYLE : YAML_PLAIN_SCALAR_STYLE,
               "tag:yaml.org,2002:binary");
    return;
  }
  yaml_scalar_style_t style;
  if (text.find('\n') != std::string_view::npos) {
    style = YAML_LITERAL_SCALAR_STYLE;
  } else if (isKey && text == "<<") {
    // Written plain, this key would read back as a merge key.
    style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
  } else if (knownPlainSafe || isPlainSafeText(text)) {
    style = YAML_PLAIN_SCALAR_STYLE;
  } else {
    style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
  }
  emitScalar(emitter, text, style);
}

void emitScalarValue(Emitter& emitter, const DocValue& value, bool isKey) {
  char buffer[32];
  auto emitWhole = [&](auto number) {
    char* end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
    emitScalar(emitter, {buffer, static_cast<std::size_t>(end - buffer)},
               YAML_PLAIN_SCALAR_STYLE);
  };
  switch (value.kind()) {
    case Kind::null:
      emitScalar(emitter, "null", YAML_PLAIN_SCALAR_STYLE);
      return;
    case Kind::boolean:
      emitScalar(emitter, value.boolean() ? "true" : "false",
                 YAML_PLAIN_SCALAR_STYLE);
      return;
    case Kind::integer:
      emitWhole(value.integer());
      return;
    case Kind::unsignedInteger:
      emitWhole(value.unsignedInteger());
      return;
    case Kind::floating:
      emitScalar(emitter,
                 {buffer, formatFloat(value.floating(), buffer)},
                 YAML_PLAIN_SCALAR_STYLE);
      return;
    case Kind::text:
      emitText(emitter, value.text(), isKey, value.isKnownPlainSafe());
      return;
    case Kind::sequence:
    case Kind::mapping:
      return;
  }
}

// One open collection of the walk. A mapping steps through its sorted pairs,
// key first and then value.
struct Frame {
  const DocSequence* sequence = nullptr;
  // The next item of a sequence; for a mapping, the next of its pairs in
  // Walk::order, which holds them from first to end.
  std::size_t next = 0;
  std::size_t first = 0;
  std::size_t end = 0;
  bool valuePending = false;
};

// The state of a walk through the tree: the open collections, innermost
// last, and the pairs of the open mappings in writing order, those of each
// mapping after those of the mapping it lies in.
struct Walk {
  Emitter& emitter;
  std::vector<Frame> stack = {};
  std::vector<const DocPair*> order = {};
  KeySorter sorter = {};
};

void emitCollectionStart(Emitter& emitter, bool isSequence) {
  yaml_event_t event;
  initialized(isSequence
                  ? yaml_sequence_start_event_initialize(
                        &event, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE)
                  : yaml_mapping_start_event_initialize(
                        &event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE));
  emit(emitter, event);
}

// Opens mapping: its start event, its pairs sorted and its frame.
void openMapping(Walk& walk, const DocMapping& mapping) {
  emitCollectionStart(walk.emitter, false);
  std::size_t first = walk.order.size();
  walk.sorter.appendSorted(mapping, walk.order);
  walk.stack.push_back(
      {.next = first, .first = first, .end = walk.order.size()});
}

// Writes value; a collection only gets its start event here and a frame on
// the stack, which walk then works through.
void beginValue(Walk& walk, const DocValue& value, bool isKey) {
  if (const auto* sequence = value.ifSequence()) {
    emitCollectionStart(walk.emitter, true);
    walk.stack.push_back({.sequence = sequence});
  } else if (const auto* mapping = value.ifMapping()) {
    openMapping(walk, *mapping);
  } else {
    emitScalarValue(walk.emitter, value, isKey);
  }
}

// Works through the open collections depth first with a stack of its own, so
// that the depth of the document never becomes the depth of the call stack.
void walkThrough(Walk& walk) {
  while (!walk.stack.empty()) {
    Frame& frame = walk.stack.back();
    yaml_event_t event;
    if (frame.sequence != nullptr) {
      if (frame.next < frame.sequence->size()) {
        const DocValue& item = (*frame.sequence)[frame.next++];
        beginValue(walk, item, false);
        continue;
      }
      yaml_sequence_end_event_initialize(&event);
    } else {
      if (frame.valuePending) {
        frame.valuePending = false;
        const DocValue& value = walk.order[frame.next++]->value;
        beginValue(walk, value, false);
        continue;
      }
      if (frame.next < frame.end) {
        frame.valuePending = true;
        beginValue(walk, walk.order[frame.next]->key, true);
        continue;
      }
      walk.order.resize(frame.first);
      yaml_mapping_end_event_initialize(&event);
    }
    walk.stack.pop_back();
    emit(walk.emitter, event);
  }
}

std::string writeDocument(const RootMapping& root) {
  Emitter emitter;
  yaml_event_t event;
  yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
  emit(emitter, event);
  initialized(yaml_document_start_event_initialize(&event, nullptr, nullptr,
                                                   nullptr, 1));
  emit(emitter, event);

  Walk walk{.emitter = emitter};
  openMapping(walk, root);
  walkThrough(walk);

  yaml_document_end_event_initialize(&event, 1);
  emit(emitter, event);
  // LibYAML marks the stream open-ended after a literal block kept with "+";
  // with the mark set it would end the text with a "..." line.
  emitter.raw.open_ended = 0;
  yaml_stream_end_event_initialize(&event);
  emit(emitter, event);
  return emitter.output.take();
}

}  // namespace

Result<std::string> writeSettingsDocument(const RootMapping& root) {
  try {
    return {.value = writeDocument(root)};
  } catch (...) {
    return {.failure = caughtFailure()};
  }
}

}  // namespace settingsdoc
