#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <random>
#include <string>
#include <vector>

#include "settingsdoc/docvalue.h"
#include "settingsdoc/keyorder.h"

namespace {

using settingsdoc::DocMapping;
using settingsdoc::DocValue;
using settingsdoc::RootMapping;

// Keys as settings files hold them, in a random gathering order: words of
// 4 to 14 letters in lower camel case, dotted names with numbered parts
// ("patchline.live.region7.slot12"), plain numbers, or texts in another script
// with a number at the end.
enum class KeyStyle { words, dottedNames, integers, wideTexts };

// The mapping of such keys, made as the top-level mapping of document.
const DocMapping& makeMapping(KeyStyle style, std::int64_t size,
                              RootMapping& document) {
  std::pmr::memory_resource& memory = document.memory();
  std::mt19937_64 random(42);
  std::vector<DocValue> keys;
  for (std::int64_t i = 0; i < size; ++i) {
    switch (style) {
      case KeyStyle::words: {
        std::string word;
        for (std::uint64_t n = 4 + random() % 11; n > 0; --n) {
          word += static_cast<char>((n == 3 ? 'A' : 'a') + random() % 26);
        }
        keys.push_back(DocValue::textIn(memory, word));
        break;
      }
      case KeyStyle::dottedNames:
        keys.push_back(DocValue::textIn(
            memory, "patchline.live.region" + std::to_string(i % 97) + ".slot" +
                        std::to_string(i)));
        break;
      case KeyStyle::integers:
        keys.emplace_back(static_cast<std::int64_t>(random() >> 1));
        break;
      case KeyStyle::wideTexts:
        keys.push_back(
            DocValue::textIn(memory, "设置项目" + std::to_string(i)));
        break;
    }
  }
  std::shuffle(keys.begin(), keys.end(), random);
  DocMapping& mapping = document.mapping();
  for (const DocValue& key : keys) {
    mapping.set(memory, key, DocValue());
  }
  return mapping;
}

void sortKeys(benchmark::State& state, KeyStyle style) {
  RootMapping document;
  const DocMapping& mapping = makeMapping(style, state.range(0), document);
  for (auto _ : state) {
    benchmark::DoNotOptimize(settingsdoc::sortMappingKeys(mapping));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK_CAPTURE(sortKeys, words, KeyStyle::words)
    ->Arg(20)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sortKeys, dottedNames, KeyStyle::dottedNames)
    ->Arg(1000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sortKeys, integers, KeyStyle::integers)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sortKeys, wideTexts, KeyStyle::wideTexts)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
