#pragma once

#include <yaml.h>

#include <string_view>

namespace settingsdoc {

// LibYAML's events for a document's bytes, pulled one at a time, with
// collections nested at most 10000 levels deep. Owns the parser and the
// event last pulled.
struct EventSource {
  yaml_parser_t parser;
  yaml_event_t event{};  // the event last pulled, valid while held
  bool held = false;

  // Reads content, which must outlive the source.
  explicit EventSource(std::string_view content);
  ~EventSource();
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  // Pulls the next event into event, releasing the one held. Every LibYAML
  // failure, and a collection opened 10001 levels deep, throws Fatal with
  // the text to report; LibYAML running out of memory throws std::bad_alloc.
  void pull();
};

}  // namespace settingsdoc
