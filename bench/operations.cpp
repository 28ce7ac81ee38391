/*
 * Runs YAML through three routes and reports success as a bool: the settingsdoc tree, LibYAML's
 * events and yaml-cpp's node tree. The LibYAML functions that parse pull events up to the stream
 * end and differ in what becomes of each event: it is freed, kept in an EventList or handed to an
 * emitter. An event's strings belong to whoever holds it last, so each hand-over must leave one
 * owner.
 */
#include "operations.h"

#include <yaml-cpp/yaml.h>

#include "setlocale.h"
#include "settingsdoc/reading.h"
#include "settingsdoc/writing.h"

namespace bench {
namespace {

// Frees the LibYAML parser on each return path. The parser reads input in place, so those bytes
// must outlive it.
struct Parser {
  yaml_parser_t raw;
  explicit Parser(std::string_view input) {
    yaml_parser_initialize(&raw);
    yaml_parser_set_input_string(
        &raw, reinterpret_cast<const unsigned char*>(input.data()),
        input.size());
  }
  // A memberwise copy would make two destructors free the same buffers.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser() { yaml_parser_delete(&raw); }
};

// LibYAML's write callback: data is the string given to the Emitter, and output is added after
// what it already holds. Returning 0 would make the emitter fail.
int appendOutput(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<char*>(buffer),
                                          size);
  return 1;
}

struct Emitter {
  yaml_emitter_t raw;
  explicit Emitter(std::string& text) {
    yaml_emitter_initialize(&raw);
    // Without this, non-ASCII characters come out as escapes, é as "\xE9" for instance.
    yaml_emitter_set_unicode(&raw, 1);
    yaml_emitter_set_output(&raw, appendOutput, &text);
  }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;
  ~Emitter() { yaml_emitter_delete(&raw); }
};

// Copies one event through LibYAML's own constructors, so that the copy owns
// its strings exactly as a parsed event does.
bool copyEvent(const yaml_event_t& from, yaml_event_t& to) {
  const auto& d = from.data;
  switch (from.type) {
    case YAML_STREAM_START_EVENT:
      return yaml_stream_start_event_initialize(&to, d.stream_start.encoding);
    case YAML_STREAM_END_EVENT:
      return yaml_stream_end_event_initialize(&to);
    case YAML_DOCUMENT_START_EVENT:
      return yaml_document_start_event_initialize(
          &to, d.document_start.version_directive,
          d.document_start.tag_directives.start,
          d.document_start.tag_directives.end, d.document_start.implicit);
    case YAML_DOCUMENT_END_EVENT:
      return yaml_document_end_event_initialize(&to, d.document_end.implicit);
    case YAML_ALIAS_EVENT:
      return yaml_alias_event_initialize(&to, d.alias.anchor);
    // The length is passed explicitly, so a value with a NUL byte inside is copied whole.
    case YAML_SCALAR_EVENT:
      return yaml_scalar_event_initialize(
          &to, d.scalar.anchor, d.scalar.tag, d.scalar.value,
          static_cast<int>(d.scalar.length), d.scalar.plain_implicit,
          d.scalar.quoted_implicit, d.scalar.style);
    case YAML_SEQUENCE_START_EVENT:
      return yaml_sequence_start_event_initialize(
          &to, d.sequence_start.anchor, d.sequence_start.tag,
          d.sequence_start.implicit, d.sequence_start.style);
    case YAML_SEQUENCE_END_EVENT:
      return yaml_sequence_end_event_initialize(&to);
    case YAML_MAPPING_START_EVENT:
      return yaml_mapping_start_event_initialize(
          &to, d.mapping_start.anchor, d.mapping_start.tag,
          d.mapping_start.implicit, d.mapping_start.style);
    case YAML_MAPPING_END_EVENT:
      return yaml_mapping_end_event_initialize(&to);
    case YAML_NO_EVENT:
      break;
  }
  return false;
}

}  // namespace

bool readOurs(std::string_view input, settingsdoc::RootMapping& root) {
  // The reader's result converts to true on failure, hence the negation.
  return !settingsdoc::readSettingsDocument(input, root);
}

bool writeOurs(const settingsdoc::RootMapping& root, std::string& text,
               std::size_t expectedSize) {
  Result<std::string> written =
      settingsdoc::writeSettingsDocument(root, expectedSize);
  // On failure text keeps its former content.
  if (written.failure) {
    return false;
  }
  text = std::move(written.value);
  return true;
}

bool roundTripOurs(std::string_view input, std::string& text) {
  settingsdoc::RootMapping root(input.size());
  if (!readOurs(input, root)) {
    return false;
  }
  setLocale(root, "zh_TW");  // as the tool does, and then writes:
  // The input size serves as the expected output size, though the locale change may alter the
  // length.
  Result<std::string> written =
      settingsdoc::writeSettingsDocument(root, input.size());
  if (written.failure) {
    return false;
  }
  text = std::move(written.value);
  return true;
}

bool parseEvents(std::string_view input) {
  Parser parser(input);
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser.raw, &event)) {
      return false;
    }
    // Read before the delete, which zeroes the event: its type would then be YAML_NO_EVENT and the
    // loop would miss the end.
    bool end = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
    if (end) {
      return true;
    }
  }
}

EventList::~EventList() {
  // The vector frees only the event structs; the strings they point to need this call.
  for (yaml_event_t& event : events) {
    yaml_event_delete(&event);
  }
}

bool collectEvents(std::string_view input, EventList& list) {
  Parser parser(input);
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser.raw, &event)) {
      return false;
    }
    // A shallow copy that hands the strings to list, so the local event must not be deleted. After
    // a later parse error, list still owns the events gathered so far.
    list.events.push_back(event);
    if (event.type == YAML_STREAM_END_EVENT) {
      return true;
    }
  }
}

void copyEvents(const EventList& list, EventList& copy) {
  copy.events.reserve(copy.events.size() + list.events.size());
  for (const yaml_event_t& event : list.events) {
    yaml_event_t duplicate;
    if (copyEvent(event, duplicate)) {
      copy.events.push_back(duplicate);
    }
  }
}

bool emitEvents(EventList& list, std::string& text) {
  Emitter emitter(text);
  bool ok = true;
  std::size_t i = 0;
  // The emitter frees each event it is given, failure or not.
  for (; ok && i < list.events.size(); ++i) {
    ok = yaml_emitter_emit(&emitter.raw, &list.events[i]) != 0;
  }
  // After a failure, i is already past the refused event: if event 3 fails, deletion starts at 4.
  for (; i < list.events.size(); ++i) {
    yaml_event_delete(&list.events[i]);
  }
  // Keeps the list's destructor from freeing the events again.
  list.events.clear();
  return ok;
}

bool passThrough(std::string_view input, std::string& text) {
  Parser parser(input);
  Emitter emitter(text);
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser.raw, &event)) {
      return false;
    }
    bool end = event.type == YAML_STREAM_END_EVENT;
    // The emitter takes over the event, so it is not deleted here on either outcome.
    if (!yaml_emitter_emit(&emitter.raw, &event)) {
      return false;
    }
    if (end) {
      return true;
    }
  }
}

bool loadYamlCpp(std::string_view input) {
  try {
    // Load builds the tree of the first document only, while the LibYAML loops run through the
    // whole stream.
    YAML::Node node = YAML::Load(std::string(input));
    return node.IsDefined();
  } catch (const YAML::Exception&) {
    return false;
  }
}

bool roundTripYamlCpp(std::string_view input, std::string& text) {
  try {
    YAML::Node node = YAML::Load(std::string(input));
    YAML::Emitter emitter;
    emitter << node;
    // yaml-cpp's emitter records an error in its state, so it must be asked as well as the
    // exception caught.
    if (!emitter.good()) {
      return false;
    }
    text.assign(emitter.c_str(), emitter.size());
    return true;
  } catch (const YAML::Exception&) {
    return false;
  }
}

}  // namespace bench
