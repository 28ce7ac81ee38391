#include "settingsdoc/documentmemory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "settingsdoc/docvalue.h"
#include "settingsdoc/reading.h"
#include "support/allocationlimit.h"
#include "support/joined.h"
#include "support/render.h"
#include "support/written.h"

namespace settingsdoc {
namespace {

using testsupport::render;

const std::string kLongText = "a text far too long to lie in a value";

// Under AddressSanitizer every piece of a document's memory is a heap block
// of its own, so that a write one byte past a text, made by hand or read
// from a document, is reported where it happens rather than landing in the
// next piece unseen.
TEST(DocumentMemoryDeathTest, AWritePastATextIsReported) {
#ifndef SETTINGSDOC_PIECES_ON_THE_HEAP
  GTEST_SKIP() << "pieces share blocks without AddressSanitizer";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RootMapping root;
  ASSERT_FALSE(readSettingsDocument("read: " + kLongText + "\n", root));
  const DocValue texts[] = {DocValue::textIn(root.memory(), kLongText),
                            *root.mapping().find("read")};
  for (const DocValue& text : texts) {
    ASSERT_EQ(text.text(), kLongText);
    volatile char* end =
        const_cast<char*>(text.text().data()) + kLongText.size();
    EXPECT_DEATH(*end = 'x', "heap-buffer-overflow");
  }
#endif
}

// The storage a collection gave up when it grew is given back at once, so
// that a value still pointing into it is reported.
TEST(DocumentMemoryDeathTest, AUseOfStorageACollectionOutgrewIsReported) {
#ifndef SETTINGSDOC_PIECES_ON_THE_HEAP
  GTEST_SKIP() << "pieces are never given back without AddressSanitizer";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RootMapping root;
  DocValue items = DocValue::sequenceIn(root.memory(), 1);
  items.sequence().push_back(root.memory(), DocValue(std::int64_t{1}));
  const DocValue* first = &items.sequence()[0];
  items.sequence().push_back(root.memory(), DocValue(std::int64_t{2}));
  EXPECT_DEATH(EXPECT_EQ(first->integer(), 1), "heap-use-after-free");
#endif
}

// Each document's memory takes back only what it handed out: a collection
// made in one document and grown with another's memory (its old storage is
// then given to the wrong one) ends the program at that call, rather than
// when the memory that did hand it out frees it a second time. Every call
// that grows is caught: a sequence's and a mapping's pairs outgrowing their
// room, and a mapping's lookup table rebuilt.
TEST(DocumentMemoryDeathTest, GrowingInAnotherDocumentsMemoryIsRefused) {
#ifndef SETTINGSDOC_PIECES_ON_THE_HEAP
  GTEST_SKIP() << "pieces are never given back without AddressSanitizer";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string kRefused = "did not hand out";
  RootMapping own;
  RootMapping other;
  std::pmr::memory_resource& memory = own.memory();
  DocValue items = DocValue::sequenceIn(memory, 1);
  items.sequence().push_back(memory, DocValue(std::int64_t{1}));
  EXPECT_DEATH(
      items.sequence().push_back(other.memory(), DocValue(std::int64_t{2})),
      kRefused);
  EXPECT_DEATH(items.sequence().reserve(other.memory(), 8), kRefused);

  DocValue small = DocValue::mappingIn(memory, 1);
  small.mapping().set(memory, DocValue(std::int64_t{1}), DocValue());
  EXPECT_DEATH(small.mapping().set(other.memory(), DocValue(std::int64_t{2}),
                                   DocValue()),
               kRefused);

  // The 33rd key builds the lookup table, of 256 slots, and the 129th
  // rebuilds it, while the pairs still have room.
  DocValue large = DocValue::mappingIn(memory, 129);
  for (std::int64_t key = 0; key < 128; ++key) {
    large.mapping().set(memory, DocValue(key), DocValue());
  }
  EXPECT_DEATH(large.mapping().set(other.memory(), DocValue(std::int64_t{128}),
                                   DocValue()),
               kRefused);
  // The same calls with the document's own memory are what they must be.
  items.sequence().push_back(memory, DocValue(std::int64_t{2}));
  small.mapping().set(memory, DocValue(std::int64_t{2}), DocValue());
  large.mapping().set(memory, DocValue(std::int64_t{128}), DocValue());
  EXPECT_EQ(items.sequence().size(), 2u);
  EXPECT_EQ(small.mapping().size(), 2u);
  EXPECT_EQ(large.mapping().size(), 129u);
#endif
}

// A root that was moved from has no document left: Debug builds stop at a
// use of it, which would otherwise reach the mapping of the root it was
// moved to. It may still be assigned to, and is then a root again.
TEST(DocumentMemoryDeathTest, AMovedFromRootIsStoppedAtItsUse) {
#ifdef NDEBUG
  GTEST_SKIP() << "a use of a moved-from root is only checked in Debug builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string kMovedFrom = "moved from is used";
  RootMapping from;
  ASSERT_FALSE(readSettingsDocument("k: v\n", from));
  RootMapping constructed(std::move(from));
  const RootMapping& constFrom = from;
  EXPECT_DEATH((void)from.mapping(), kMovedFrom);
  EXPECT_DEATH((void)constFrom.mapping(), kMovedFrom);
  EXPECT_DEATH((void)from.memory(), kMovedFrom);

  RootMapping assigned;
  assigned = std::move(constructed);
  EXPECT_DEATH((void)constructed.mapping(), kMovedFrom);
  EXPECT_DEATH((void)constructed.memory(), kMovedFrom);
  EXPECT_EQ(render(assigned), "{\"k\": \"v\"}");

  from = std::move(assigned);
  EXPECT_EQ(render(from), "{\"k\": \"v\"}");
  constructed = RootMapping();
  EXPECT_TRUE(constructed.mapping().empty());
#endif
}

// Values read into a root, and values stored after reading (which make
// collections outgrow the room reading gave them and a mapping build its
// lookup table), stay valid as long as the root, and go with it when it
// is moved: copies of their records and views of their texts still read
// right through the root moved to, and through one assigned to.
TEST(DocumentMemory, ValuesLiveAsLongAsTheirRootThroughMoves) {
  const std::string content =
      testsupport::joined({"settings:\n  locale: ", kLongText, "\n  list: [a, ",
                           kLongText, ", {k: v}]\nother: 1\n"});
  RootMapping read;
  ASSERT_FALSE(readSettingsDocument(content, read));
  DocValue settings = *read.mapping().find("settings");
  std::string_view locale = settings.mapping().find("locale")->text();
  std::pmr::memory_resource& memory = read.memory();
  DocValue list = *settings.mapping().find("list");
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(i);
    settings.mapping().set(
        memory,
        DocValue::textIn(memory,
                         testsupport::joined({"added ", n, " ", kLongText})),
        DocValue::textIn(memory, n));
    list.sequence().push_back(memory, DocValue::textIn(memory, kLongText));
  }
  settings.mapping().set(memory, DocValue::textIn(memory, "list"), list);
  const std::string expected = render(read);
  const std::string text = testsupport::written(read);
  ASSERT_NE(text.find(testsupport::joined({"  locale: ", kLongText, "\n"})),
            std::string::npos)
      << text;

  RootMapping moved(std::move(read));
  EXPECT_EQ(&moved.memory(), &memory);
  EXPECT_EQ(render(moved), expected);
  EXPECT_EQ(testsupport::written(moved), text);
  EXPECT_EQ(locale, kLongText);
  EXPECT_EQ(list.sequence().size(), 43u);
  EXPECT_EQ(render(list.sequence()[42]),
            testsupport::joined({"\"", kLongText, "\""}));
  EXPECT_EQ(render(moved.mapping()
                       .find("settings")
                       ->mapping()
                       .find("list")
                       ->sequence()[1]),
            testsupport::joined({"\"", kLongText, "\""}));

  RootMapping assigned;
  ASSERT_FALSE(readSettingsDocument(
      testsupport::joined({"gone: [", kLongText, "]\n"}), assigned));
  assigned = std::move(moved);
  EXPECT_EQ(&assigned.memory(), &memory);
  EXPECT_EQ(render(assigned), expected);
  EXPECT_EQ(testsupport::written(assigned), text);
  const DocValue* added =
      assigned.mapping()
          .find("settings")
          ->mapping()
          .find(testsupport::joined({"added 39 ", kLongText}));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(render(*added), "\"39\"");
  EXPECT_EQ(locale, kLongText);
}

// Wherever memory runs out while a root is made or pieces are taken from
// its memory, the request throws std::bad_alloc and what was had so far is
// still the memory's to free, or freed: nothing leaks (LeakSanitizer would
// report it), and the root goes as usual.
TEST(DocumentMemory, MemoryRunningShortThrowsAndLeaksNothing) {
  auto makeAndFill = [] {
    RootMapping root;
    DocValue items = DocValue::sequenceIn(root.memory(), 1);
    for (int i = 0; i < 20; ++i) {
      items.sequence().push_back(root.memory(),
                                 DocValue::textIn(root.memory(), kLongText));
    }
    root.mapping().set(root.memory(), DocValue::textIn(root.memory(), "k"),
                       items);
    return render(root).size();
  };
  const std::size_t whole = makeAndFill();
  for (std::size_t granted = 0;; ++granted) {
    SCOPED_TRACE(testing::Message() << "request " << granted << " refused");
    bool threw = false;
    std::size_t refusals = 0;
    std::size_t made = 0;
    {
      testsupport::AllocationLimit limit(granted);
      try {
        made = makeAndFill();
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      refusals = limit.refusals();
    }
    EXPECT_EQ(threw, refusals > 0);
    if (refusals == 0) {
      EXPECT_EQ(made, whole);
      EXPECT_GT(granted, 20u);
      break;
    }
  }
}

}  // namespace
}  // namespace settingsdoc
