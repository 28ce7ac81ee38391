#pragma once

#include <yaml.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "settingsdoc/docvalue.h"

// The operations that the benchmarks compare, shared by the Google Benchmark
// program and the one-shot command line tool. Each works on the same bytes
// and reports only whether it succeeded; none prints anything.
namespace bench {

// Our read: readSettingsDocument into a fresh root.
bool readOurs(std::string_view input, settingsdoc::RootMapping& root);

// Our write: writeSettingsDocument of a tree read before, with the size the
// text is expected to have when known (0 when not).
bool writeOurs(const settingsdoc::RootMapping& root, std::string& text,
               std::size_t expectedSize = 0);

// The tool's work on one file: read, set the locale, write.
bool roundTripOurs(std::string_view input, std::string& text);

// LibYAML's event parser alone: every event pulled and dropped.
bool parseEvents(std::string_view input);

// Events of a whole stream, owned; copies are emitted, as the emitter
// consumes the events it is given.
struct EventList {
  std::vector<yaml_event_t> events;
  EventList() = default;
  EventList(const EventList&) = delete;
  EventList& operator=(const EventList&) = delete;
  EventList(EventList&& other) noexcept : events(std::move(other.events)) {}
  ~EventList();
};

bool collectEvents(std::string_view input, EventList& list);

// Deep copies of list's events, ready to be handed to an emitter.
void copyEvents(const EventList& list, EventList& copy);

// LibYAML's emitter alone, fed the given events (which it consumes), with
// the settings our writer uses (unicode on, the rest default).
bool emitEvents(EventList& list, std::string& text);

// Parser straight into emitter, no tree: the floor of any YAML round trip
// built on LibYAML.
bool passThrough(std::string_view input, std::string& text);

// The peer: yaml-cpp's node tree loaded, then emitted.
bool loadYamlCpp(std::string_view input);
bool roundTripYamlCpp(std::string_view input, std::string& text);

}  // namespace bench
