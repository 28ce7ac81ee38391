// Writing a settings document: the RootMapping walked into LibYAML's emitter
// in block style, keys sorted, every scalar in the form that scalarform gives
// it, collected into one string reserved from the size the caller expects.

#include "settingsdoc/writing.h"

#include <yaml.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "settingsdoc/fatal.h"
#include "settingsdoc/keyorder.h"
#include "settingsdoc/scalarform.h"

namespace settingsdoc {
namespace {

// A settings file is a few kilobytes; this covers it in one allocation.
constexpr std::size_t kInitialOutputCapacity = 16 * 1024;

// The emitter's output, in one string. It is reserved from the size the
// caller expects, with half as much again to spare: pages of the reserve
// that the text never reaches are never touched, so the spare costs address
// space but neither memory nor page faults. A text that outgrows the reserve
// still grows in place of it, each time to twice its size (the string's own
// rule), copying the text once more each time.
struct Output {
  std::string text;

  explicit Output(std::size_t expectedSize) {
    std::size_t capacity = kInitialOutputCapacity;
    // An expected size beyond that of any string is no estimate at all.
    if (expectedSize <= text.max_size() / 3 * 2) {
      capacity = std::max(capacity, expectedSize + expectedSize / 2);
    }
    text.reserve(capacity);
  }

  // What stopped append, kept until the emitter has returned.
  std::exception_ptr failure;

  void append(const char* bytes, std::size_t count) {
    text.append(bytes, count);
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

  explicit Emitter(std::size_t expectedSize) : output(expectedSize) {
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
  // Filled by hand, as yaml_scalar_event_initialize fills an untagged
  // scalar, but without its check of the text, which would read each byte
  // once more. That rests on two things. The text is valid UTF-8: an
  // untagged text is one that scalarFormOf checked, or one marked as known
  // UTF-8 (reading marks only texts the parser checked, never a decoded
  // binary value), or ASCII digits and words; what fails the check goes out
  // tagged as binary, through the initializer above. And the emitter frees
  // the event's value with free(), so the copy is made with malloc().
  assert(isValidUtf8(text) && "an untagged scalar's text is not UTF-8");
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
  ScalarFormBuffer scalarText = {};  // for each scalar in turn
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
    ScalarForm form = scalarFormOf(value, isKey, walk.scalarText);
    emitScalar(walk.emitter, form.text, form.style, form.tag);
  }
}

// Works through the open collections depth first with a stack of its own, so
// that the depth of the document never becomes the depth of the call stack.
// The innermost frame is taken anew at each step: beginValue may push
// another, which moves the stack.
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

// Writes value whole.
void writeValue(Walk& walk, const DocValue& value, bool isKey) {
  beginValue(walk, value, isKey);
  walkThrough(walk);
}

// Writes root whole.
std::string writeDocument(const RootMapping& root, std::size_t expectedSize) {
  Emitter emitter(expectedSize);
  yaml_event_t event;
  yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
  emit(emitter, event);
  initialized(yaml_document_start_event_initialize(&event, nullptr, nullptr,
                                                   nullptr, 1));
  emit(emitter, event);

  Walk walk{.emitter = emitter};
  emitCollectionStart(emitter, false);
  std::vector<const DocPair*> rootOrder;
  walk.sorter.appendSorted(root.mapping(), rootOrder);
  for (const DocPair* pair : rootOrder) {
    writeValue(walk, pair->key, true);
    writeValue(walk, pair->value, false);
  }
  yaml_mapping_end_event_initialize(&event);
  emit(emitter, event);

  yaml_document_end_event_initialize(&event, 1);
  emit(emitter, event);
  // LibYAML marks the stream open-ended after a literal block kept with "+";
  // with the mark set it would end the text with a "..." line.
  emitter.raw.open_ended = 0;
  yaml_stream_end_event_initialize(&event);
  emit(emitter, event);
  return std::move(emitter.output.text);
}

}  // namespace

Result<std::string> writeSettingsDocument(const RootMapping& root,
                                          std::size_t expectedSize) {
  try {
    return {.value = writeDocument(root, expectedSize)};
  } catch (...) {
    return {.failure = caughtFailure()};
  }
}

}  // namespace settingsdoc
