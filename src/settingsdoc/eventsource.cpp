// The first stage of reading: LibYAML's parser over the document's bytes,
// handing out its events one at a time to the tree builder, and the limit on
// how deeply collections nest, which LibYAML lacks. Every failure of
// LibYAML's ends the reading here, in the words the user is shown.

#include "settingsdoc/eventsource.h"

#include <cstddef>
#include <new>
#include <string>

#include "settingsdoc/fatal.h"

namespace settingsdoc {
namespace {

// How many flow collections, and separately how many block indentation
// levels, may be open at once. Bounds the depth of the tree and of the work
// over it; LibYAML 0.2.5 has no limit of its own.
constexpr std::ptrdiff_t kMaxNesting = 10000;

// "yaml: ", the line part when the line is not 0, and the problem text.
std::string lineFailure(std::size_t line, const char* problem) {
  std::string text = "yaml: ";
  if (line != 0) {
    text += "line " + std::to_string(line) + ": ";
  }
  text += problem ? problem : "unknown problem parsing YAML content";
  return text;
}

std::string libyamlFailure(const yaml_parser_t& p) {
  std::size_t line = 0;
  // Reader errors carry no position at all, only a byte offset.
  if (p.error != YAML_READER_ERROR) {
    std::size_t problemLine = p.problem_mark.line;
    if (problemLine != 0) {
      line = p.error == YAML_SCANNER_ERROR ? problemLine + 1 : problemLine;
    } else {
      line = p.context_mark.line;
    }
  }
  return lineFailure(line, p.problem);
}

// Looks for a token that opened flow level or block indentation level
// kMaxNesting + 1 and returns its line through line. The scanner reads
// ahead of the parser as long as a simple key may still begin at the head of
// its token queue, so its levels may already be far past the event just
// returned; every queued token is accounted for by walking the queue back
// from the scanner's present levels. The queue is enough: the parser returns
// a collection's start event with the collection's start token still queued
// (it takes the token off only for the event after), so every start token
// is in the queue when the event that it starts has been pulled, or earlier.
bool findNestingOverflow(const yaml_parser_t& p, std::size_t& line) {
  std::ptrdiff_t queued = p.tokens.tail - p.tokens.head;
  std::ptrdiff_t flow = p.flow_level;
  std::ptrdiff_t block = p.indents.top - p.indents.start;
  // A level can have been at most this far above its present value within
  // the queue; usually that settles it without a walk.
  if (flow + queued <= kMaxNesting && block + queued <= kMaxNesting) {
    return false;
  }
  bool found = false;
  for (const yaml_token_t* t = p.tokens.tail; t != p.tokens.head;) {
    --t;
    // flow and block are the levels just after t.
    switch (t->type) {
      case YAML_FLOW_SEQUENCE_START_TOKEN:
      case YAML_FLOW_MAPPING_START_TOKEN:
        if (flow == kMaxNesting + 1) {
          line = t->start_mark.line;
          found = true;
        }
        --flow;
        break;
      case YAML_FLOW_SEQUENCE_END_TOKEN:
      case YAML_FLOW_MAPPING_END_TOKEN:
        ++flow;
        break;
      case YAML_BLOCK_SEQUENCE_START_TOKEN:
      case YAML_BLOCK_MAPPING_START_TOKEN:
        if (block == kMaxNesting + 1) {
          line = t->start_mark.line;
          found = true;
        }
        --block;
        break;
      case YAML_BLOCK_END_TOKEN:
        ++block;
        break;
      default:
        break;
    }
  }
  return found;
}

// Ends the reading at a collection opened kMaxNesting + 1 levels deep on
// line (counted from 0), as a scanner failure: the line plus one, none on
// the first line.
[[noreturn]] void failNesting(std::size_t line) {
  std::string problem = "exceeded max depth of " + std::to_string(kMaxNesting);
  fail(lineFailure(line == 0 ? 0 : line + 1, problem.c_str()));
}

}  // namespace

EventSource::EventSource(std::string_view content) {
  if (!yaml_parser_initialize(&parser)) {
    failOutOfMemory();
  }
  // LibYAML takes an empty input for a stream whose first line is missing
  // and reports nothing useful; one line break reads as the empty stream.
  if (content.empty()) {
    content = "\n";
  }
  yaml_parser_set_input_string(
      &parser, reinterpret_cast<const unsigned char*>(content.data()),
      content.size());
}

EventSource::~EventSource() {
  if (held) {
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
}

void EventSource::pull() {
  if (held) {
    yaml_event_delete(&event);
    held = false;
  }
  bool ok = yaml_parser_parse(&parser, &event);
  held = ok;
  // LibYAML gives no problem text when its own allocation fails.
  if (!ok && parser.error == YAML_MEMORY_ERROR) {
    failOutOfMemory();
  }
  std::size_t line = 0;
  if (findNestingOverflow(parser, line)) {
    failNesting(line);
  }
  if (!ok) {
    fail(libyamlFailure(parser));
  }
}

}  // namespace settingsdoc
