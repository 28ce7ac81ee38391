/*
 * Times sortMappingKeys on mappings filled with one style of key, at one or two sizes per style.
 * makeMapping builds the keys from a fixed seed and shuffles them, outside the timed loop, and
 * sortKeys then sorts that one mapping in each iteration. The sort returns pointers to the pairs
 * and leaves the mapping as it is, so no iteration starts from sorted input.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "settingsdoc/keyorder.h"

namespace {

using settingsdoc::DocMapping;
using settingsdoc::DocValue;

// Keys as settings files hold them, in a random gathering order: words of
// 4 to 14 letters in lower camel case, dotted names with numbered parts
// ("patchline.live.region7.slot12"), plain numbers, or texts in another script
// with a number at the end.
enum class KeyStyle { words, dottedNames, integers, wideTexts };

DocMapping makeMapping(KeyStyle style, std::int64_t size) {
  std::mt19937_64 random(42);
  std::vector<DocValue> keys;
  for (std::int64_t i = 0; i < size; ++i) {
    switch (style) {
      case KeyStyle::words: {
        std::string word;
        // n counts down, so the capital is the third letter from the end: second in a word of 4
        // letters, twelfth in one of 14.
        for (std::uint64_t n = 4 + random() % 11; n > 0; --n) {
          word += static_cast<char>((n == 3 ? 'A' : 'a') + random() % 26);
        }
        keys.emplace_back(std::move(word));
        break;
      }
      case KeyStyle::dottedNames:
        // The slot number keeps the keys distinct while regions repeat: 100 gives region3.slot100.
        keys.emplace_back("patchline.live.region" + std::to_string(i % 97) +
                          ".slot" + std::to_string(i));
        break;
      case KeyStyle::integers:
        // The shift clears the top bit, so no key is negative.
        keys.emplace_back(static_cast<std::int64_t>(random() >> 1));
        break;
      case KeyStyle::wideTexts:
        keys.emplace_back("设置项目" + std::to_string(i));
        break;
    }
  }
  // Dotted names and wide texts are generated in counting order, which the shuffle breaks up.
  std::shuffle(keys.begin(), keys.end(), random);
  DocMapping mapping;
  for (DocValue& key : keys) {
    mapping.set(std::move(key), DocValue());
  }
  return mapping;
}

void sortKeys(benchmark::State& state, KeyStyle style) {
  DocMapping mapping = makeMapping(style, state.range(0));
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
