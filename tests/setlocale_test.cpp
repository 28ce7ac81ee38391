#include "setlocale.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>

#include "settingsdoc/docvalue.h"
#include "settingsdoc/reading.h"
#include "support/allocationlimit.h"
#include "support/written.h"

namespace {

using settingsdoc::RootMapping;

std::string settingsOfKeys(int keys) {
  std::string text = "settings:\n";
  for (int i = 0; i < keys; ++i) {
    text += "  key" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  }
  return text;
}

// A settings mapping is read with room for its own pairs only, so a locale
// that it lacks grows its pairs; the 33rd key builds the index of its keys,
// and one past half the index rebuilds it. Each of those allocations, when
// memory is short, ends setting the locale with std::bad_alloc (which the
// tool reports as the writing's failure and so leaves the file alone),
// never with a document written as if the locale were set. With nothing
// refused, the locale is set.
TEST(SetLocale, EveryRefusedAllocationThrows) {
  struct Case {
    const char* name;
    int keys;
    std::size_t leastRequests;
  };
  const Case cases[] = {
      {"a few keys", 3, 1},
      {"32 keys, the most searched without an index", 32, 2},
      {"2048 keys, the most that half the index holds", 2048, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = settingsOfKeys(c.keys);
    std::size_t granted = 0;
    for (;; ++granted) {
      SCOPED_TRACE("request " + std::to_string(granted) + " refused");
      RootMapping root(content.size());
      ASSERT_FALSE(settingsdoc::readSettingsDocument(content, root));
      std::size_t refusals = 0;
      bool thrown = false;
      try {
        testsupport::AllocationLimit limit(granted);
        try {
          setLocale(root, "zh_TW");
        } catch (const std::bad_alloc&) {
          thrown = true;
        }
        refusals = limit.refusals();
      } catch (...) {
        FAIL() << "an exception other than std::bad_alloc";
      }
      EXPECT_EQ(thrown, refusals != 0);
      if (refusals == 0) {
        EXPECT_EQ(testsupport::written(root), content + "  locale: zh_TW\n");
        break;
      }
    }
    EXPECT_GE(granted, c.leastRequests);
  }
}

}  // namespace
