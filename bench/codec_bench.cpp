// Our codec, LibYAML alone and yaml-cpp side by side on the same bytes.
//
//   codec_bench [benchmark flags] FILE...
//
// Every case of every file is registered as CASE/FILE-STEM, so that
// --benchmark_filter picks cases and files. Throughput is counted in bytes
// of the input file for every case, the write and emit cases included, so
// that the figures of one file compare directly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "operations.h"

namespace {

void countBytes(benchmark::State& state, const std::string& input) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

void benchRead(benchmark::State& state, const std::string* input) {
  for (auto _ : state) {
    settingsdoc::RootMapping root(input->size());  // as the tool
    bool ok = bench::readOurs(*input, root);
    benchmark::DoNotOptimize(ok);
    // Dropping the tree is part of reading: the tool drops it too.
  }
  countBytes(state, *input);
}

void benchWrite(benchmark::State& state, const std::string* input) {
  settingsdoc::RootMapping root(input->size());
  if (!bench::readOurs(*input, root)) {
    state.SkipWithError("the input is refused by readSettingsDocument");
    return;
  }
  for (auto _ : state) {
    std::string text;
    bool ok = bench::writeOurs(root, text, input->size());  // as the tool
    benchmark::DoNotOptimize(ok);
  }
  countBytes(state, *input);
}

void benchRoundTrip(benchmark::State& state, const std::string* input) {
  for (auto _ : state) {
    std::string text;
    bool ok = bench::roundTripOurs(*input, text);
    benchmark::DoNotOptimize(ok);
  }
  countBytes(state, *input);
}

void benchParse(benchmark::State& state, const std::string* input) {
  for (auto _ : state) {
    bool ok = bench::parseEvents(*input);
    benchmark::DoNotOptimize(ok);
  }
  countBytes(state, *input);
}

void benchEmit(benchmark::State& state, const std::string* input) {
  bench::EventList events;
  if (!bench::collectEvents(*input, events)) {
    state.SkipWithError("the input is refused by LibYAML");
    return;
  }
  for (auto _ : state) {
    // The emitter consumes its events: each round gets fresh copies, made
    // off the clock.
    state.PauseTiming();
    bench::EventList copy;
    bench::copyEvents(events, copy);
    state.ResumeTiming();
    std::string text;
    bool ok = bench::emitEvents(copy, text);
    benchmark::DoNotOptimize(ok);
  }
  countBytes(state, *input);
}

void benchPassThrough(benchmark::State& state, const std::string* input) {
  for (auto _ : state) {
    std::string text;
    bool ok = bench::passThrough(*input, text);
    benchmark::DoNotOptimize(ok);
  }
  countBytes(state, *input);
}

void benchYamlCppLoad(benchmark::State& state, const std::string* input) {
  for (auto _ : state) {
    bool ok = bench::loadYamlCpp(*input);
    benchmark::DoNotOptimize(ok);
  }
  countBytes(state, *input);
}

void benchYamlCppRoundTrip(benchmark::State& state, const std::string* input) {
  for (auto _ : state) {
    std::string text;
    bool ok = bench::roundTripYamlCpp(*input, text);
    benchmark::DoNotOptimize(ok);
  }
  countBytes(state, *input);
}

using BenchFunction = void (*)(benchmark::State&, const std::string*);

struct BenchCase {
  const char* name;
  BenchFunction function;
};

// The names match the modes of the roundtrip command line tool.
constexpr BenchCase kCases[] = {
    {"read", benchRead},
    {"write", benchWrite},
    {"roundtrip", benchRoundTrip},
    {"parse", benchParse},
    {"emit", benchEmit},
    {"passthrough", benchPassThrough},
    {"yamlcpp-load", benchYamlCppLoad},
    {"yamlcpp-roundtrip", benchYamlCppRoundTrip},
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The inputs live as long as the process; the benchmarks point to them.
  std::vector<std::unique_ptr<std::string>> inputs;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "codec_bench: cannot read %s\n", argv[i]);
      return 1;
    }
    inputs.push_back(std::make_unique<std::string>(
        std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    std::string stem = std::filesystem::path(argv[i]).stem().string();
    for (const BenchCase& c : kCases) {
      benchmark::RegisterBenchmark((std::string(c.name) + "/" + stem).c_str(),
                                   c.function, inputs.back().get())
          ->Unit(benchmark::kMillisecond);
    }
  }
  if (inputs.empty()) {
    std::fputs("usage: codec_bench [benchmark flags] FILE...\n", stderr);
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
