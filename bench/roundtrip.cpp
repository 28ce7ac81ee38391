// Does one benchmarked operation on one file and exits, so that a whole
// process can be measured from outside: peak memory by the caller's
// getrusage, instructions by callgrind.
//
//   roundtrip [--time] MODE FILE [OUTPUT]
//
// Exit status: 0 when the operation succeeded, 2 when it refused the input,
// 1 for a usage or file problem. Prints nothing, except with --time the CPU
// time of the operation alone in milliseconds: the time of a first and only
// run, in which every page of memory is new. OUTPUT, when given, receives
// the text that the operation produced, for a look at it.
#include <time.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "operations.h"

// The measured part of the process runs inside this function alone, so that
// callgrind can dump its counts on entry and on exit
// (--dump-before=measuredOperation --dump-after=measuredOperation) and tell
// the operation apart from the start-up and the preparation. C linkage keeps
// the name plain for that pattern.
extern "C" __attribute__((noinline)) bool measuredOperation(
    const std::function<bool()>& operation);

namespace {

double operationMs = 0;

double cpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 +
         static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

extern "C" __attribute__((noinline)) bool measuredOperation(
    const std::function<bool()>& operation) {
  double start = cpuMs();
  bool ok = operation();
  operationMs = cpuMs() - start;
  return ok;
}

namespace {

constexpr std::string_view kUsage =
    "usage: roundtrip [--time] MODE FILE [OUTPUT]\n"
    "MODE: load read write roundtrip parse emit passthrough yamlcpp-load "
    "yamlcpp-roundtrip\n";

// One sized read, so that loading the file adds little to the counts of
// the whole process.
bool readFile(const char* path, std::string& content) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    return false;
  }
  content.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<std::size_t>(in.gcount()) == content.size();
}

int run(std::string_view mode, const std::string& input, std::string& text) {
  using settingsdoc::RootMapping;
  bool ok = false;
  if (mode == "load") {
    ok = measuredOperation([] { return true; });
  } else if (mode == "read") {
    RootMapping root(input.size());
    ok = measuredOperation([&] { return bench::readOurs(input, root); });
  } else if (mode == "write") {
    RootMapping root(input.size());
    if (!bench::readOurs(input, root)) {
      return 2;
    }
    ok = measuredOperation(
        [&] { return bench::writeOurs(root, text, input.size()); });
  } else if (mode == "roundtrip") {
    ok = measuredOperation([&] { return bench::roundTripOurs(input, text); });
  } else if (mode == "parse") {
    ok = measuredOperation([&] { return bench::parseEvents(input); });
  } else if (mode == "emit") {
    bench::EventList events;
    if (!bench::collectEvents(input, events)) {
      return 2;
    }
    ok = measuredOperation([&] { return bench::emitEvents(events, text); });
  } else if (mode == "passthrough") {
    ok = measuredOperation([&] { return bench::passThrough(input, text); });
  } else if (mode == "yamlcpp-load") {
    ok = measuredOperation([&] { return bench::loadYamlCpp(input); });
  } else if (mode == "yamlcpp-roundtrip") {
    ok =
        measuredOperation([&] { return bench::roundTripYamlCpp(input, text); });
  } else {
    std::fputs(kUsage.data(), stderr);
    return 1;
  }
  return ok ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool printTime = argc > 1 && std::string_view(argv[1]) == "--time";
  if (printTime) {
    --argc;
    ++argv;
  }
  if (argc < 3 || argc > 4) {
    std::fputs(kUsage.data(), stderr);
    return 1;
  }
  std::string input;
  if (!readFile(argv[2], input)) {
    std::fprintf(stderr, "roundtrip: cannot read %s\n", argv[2]);
    return 1;
  }
  std::string text;
  int status = run(argv[1], input, text);
  if (argc == 4) {
    std::ofstream(argv[3], std::ios::binary) << text;
  }
  if (printTime && status != 1) {
    std::printf("%.3f\n", operationMs);
  }
  return status;
}
