#include "settingsdoc/docvalue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory_resource>
#include <new>
#include <string>
#include <string_view>

#if defined(__unix__)
#include <sys/mman.h>
#endif

#include "support/joined.h"
#include "support/render.h"
#include "support/treemaker.h"

namespace settingsdoc {
namespace {

using testsupport::render;
using testsupport::TreeMaker;

TEST(DocMapping, KeysAreTheSameOnlyWithTheSameKindAndValue) {
  TreeMaker make;
  DocMapping& m = make.map().mapping();
  m.set(make.memory(), DocValue(std::int64_t{1}), make.text("int"));
  m.set(make.memory(), DocValue(1.0), make.text("float"));
  m.set(make.memory(), make.text("1"), make.text("text"));
  m.set(make.memory(), DocValue(true), make.text("bool"));
  m.set(make.memory(), DocValue(), make.text("null"));
  m.set(make.memory(), DocValue(std::uint64_t{1}), make.text("uint"));
  m.set(make.memory(), DocValue(std::int64_t{1}), make.text("int again"));
  m.set(make.memory(), DocValue(-0.0), make.text("minus zero"));
  m.set(make.memory(), DocValue(0.0), make.text("zero"));
  EXPECT_EQ(render(m),
            R"({"1": "text", 1: "int again", f-0: "zero", f1: "float", )"
            R"(null: "null", true: "bool", u1: "uint"})");
}

TEST(DocValue, TextsInPlaceAndInMemoryCopyAndCompare) {
  // Up to 14 bytes lie in the value, longer texts in the document's memory.
  // A copy is a copy of the record: a long text is shared with the copy, a
  // short one goes with it, and the original keeps its text. A text marked
  // plain-safe keeps its mark in copies and is the same key as the unmarked
  // text, found by value or by a text view, which lies outside the value
  // however short it is.
  TreeMaker make;
  const std::string texts[] = {"",
                               "a",
                               std::string(14, 'x'),
                               std::string(15, 'y'),
                               std::string(1000, 'z'),
                               std::string("a\0b", 3)};
  for (const std::string& t : texts) {
    for (bool marked : {false, true}) {
      DocValue v = marked ? make.plainSafeText(t) : make.text(t);
      DocValue copy(v);
      DocValue assigned(std::int64_t{1});
      assigned = copy;
      for (const DocValue* w : {&v, &copy, &assigned}) {
        EXPECT_EQ(w->kind(), Kind::text);
        EXPECT_EQ(w->text(), t);
        EXPECT_EQ(w->isKnownPlainSafe(), marked) << t.size();
        EXPECT_EQ(w->isKnownUtf8(), marked) << t.size();
        EXPECT_TRUE(isSameKey(*w, make.text(t)));
      }
      if (t.size() > 14) {
        EXPECT_EQ(copy.text().data(), v.text().data()) << t.size();
      } else {
        EXPECT_NE(copy.text().data(), v.text().data()) << t.size();
      }
      DocMapping& m = make.map().mapping();
      m.set(make.memory(), make.text(t), DocValue(std::int64_t{1}));
      m.set(make.memory(), v, DocValue(std::int64_t{2}));
      EXPECT_EQ(m.size(), 1u);
      ASSERT_NE(m.find(make.text(t)), nullptr);
      EXPECT_EQ(m.find(make.text(t))->integer(), 2);
      ASSERT_NE(m.find(std::string_view(t)), nullptr) << t.size();
      EXPECT_EQ(m.find(std::string_view(t))->integer(), 2);
      EXPECT_EQ(m.find(std::string_view(t + "?")), nullptr);
    }
  }
}

TEST(DocValue, WhatIsKnownOfATextGoesWithItsCopies) {
  // In place or in the document's memory, a text keeps what is known of it
  // in its copies; a bare text claims nothing, and plain-safe texts are
  // UTF-8 too.
  RootMapping root;
  std::pmr::memory_resource& memory = root.memory();
  for (const std::string& t : {std::string("short"), std::string(40, 'x')}) {
    struct Case {
      DocValue value;
      bool utf8;
      bool plainSafe;
    };
    Case cases[] = {{DocValue::textIn(memory, t), false, false},
                    {DocValue::utf8TextIn(memory, t), true, false},
                    {DocValue::plainSafeTextIn(memory, t), true, true}};
    for (Case& c : cases) {
      DocValue copy(c.value);
      DocValue assigned;
      assigned = c.value;
      for (const DocValue* w : {&c.value, &copy, &assigned}) {
        EXPECT_EQ(w->text(), t);
        EXPECT_EQ(w->isKnownUtf8(), c.utf8) << t.size();
        EXPECT_EQ(w->isKnownPlainSafe(), c.plainSafe) << t.size();
      }
    }
  }
}

TEST(DocValue, CopiesOfACollectionShareIt) {
  // A collection lies in the document's memory: what is stored through one
  // copy of its value is seen through every other, also once the collection
  // has outgrown the room it was made with.
  TreeMaker make;
  DocValue items = DocValue::sequenceIn(make.memory(), 1);
  DocValue settings = DocValue::mappingIn(make.memory(), 1);
  DocValue itemsCopy = items;
  DocValue settingsCopy = settings;
  for (int i = 0; i < 40; ++i) {
    itemsCopy.sequence().push_back(make.memory(), DocValue(std::int64_t{i}));
    settingsCopy.mapping().set(make.memory(), DocValue(std::int64_t{i}),
                               make.text("v"));
  }
  settingsCopy.mapping().set(make.memory(), make.text("locale"),
                             make.text("zh_CN"));
  ASSERT_EQ(items.sequence().size(), 40u);
  EXPECT_EQ(render(items.sequence()[39]), "39");
  EXPECT_EQ(&items.sequence(), &itemsCopy.sequence());
  EXPECT_EQ(settings.mapping().size(), 41u);
  ASSERT_NE(settings.mapping().find("locale"), nullptr);
  EXPECT_EQ(render(*settings.mapping().find("locale")), "\"zh_CN\"");
  ASSERT_NE(settings.mapping().find(DocValue(std::int64_t{39})), nullptr);
}

// Room reserved, when a collection is made or later, takes items up to it
// without moving those it holds: a pointer to the first stays valid. A
// reserve of no more than the room there is moves nothing either.
TEST(DocArray, ItemsStayInPlaceWhileTheRoomReservedLasts) {
  TreeMaker make;
  std::pmr::memory_resource& memory = make.memory();
  DocValue items = DocValue::sequenceIn(memory, 40);
  DocSequence& sequence = items.sequence();
  sequence.push_back(memory, DocValue(std::int64_t{0}));
  const DocValue* first = &sequence[0];
  for (std::int64_t i = 1; i < 40; ++i) {
    sequence.push_back(memory, DocValue(i));
  }
  sequence.reserve(memory, 40);
  sequence.reserve(memory, 10);
  EXPECT_EQ(&sequence[0], first);

  DocValue grown = DocValue::sequenceIn(memory);
  grown.sequence().push_back(memory, DocValue(std::int64_t{0}));
  grown.sequence().reserve(memory, 40);
  first = &grown.sequence()[0];
  for (std::int64_t i = 1; i < 40; ++i) {
    grown.sequence().push_back(memory, DocValue(i));
  }
  EXPECT_EQ(&grown.sequence()[0], first);
  EXPECT_EQ(render(grown), render(items));

  // Past the 32 keys searched one by one, the mapping builds its lookup
  // table, which does not move the pairs.
  DocValue settings = DocValue::mappingIn(memory, 40);
  DocMapping& mapping = settings.mapping();
  mapping.set(memory, DocValue(std::int64_t{0}), DocValue());
  const DocPair* firstPair = mapping.pairs().data();
  for (std::int64_t i = 1; i < 40; ++i) {
    mapping.set(memory, DocValue(i), DocValue());
  }
  EXPECT_EQ(mapping.pairs().data(), firstPair);
  EXPECT_EQ(mapping.size(), 40u);
}

// Through values that are not const, a sequence's items are changed in
// place: through its iterators and at its back. ifSequence and ifMapping
// give the collection itself, and nullptr for a value of another kind.
TEST(DocArray, ItemsAreChangedInPlaceThroughAMutableSequence) {
  TreeMaker make;
  DocValue items =
      make.seq({DocValue(std::int64_t{1}), DocValue(std::int64_t{2}),
                DocValue(std::int64_t{3})});
  DocValue settings = make.map();
  DocSequence* sequence = items.ifSequence();
  ASSERT_EQ(sequence, &items.sequence());
  EXPECT_EQ(items.ifMapping(), nullptr);
  EXPECT_EQ(settings.ifSequence(), nullptr);
  EXPECT_EQ(settings.ifMapping(), &settings.mapping());
  for (DocValue& item : *sequence) {
    item = DocValue(item.integer() * 10);
  }
  sequence->back() = make.text("last");
  EXPECT_EQ(sequence->end() - sequence->begin(), 3);
  EXPECT_EQ(render(items), "[10, 20, \"last\"]");
}

// Memory that counts what it is asked for and gives nothing.
class RefusingMemory : public std::pmr::memory_resource {
 public:
  std::size_t requests = 0;

 private:
  void* do_allocate(std::size_t, std::size_t) override {
    ++requests;
    throw std::bad_alloc();
  }
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(
      const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

// A collection counts its items in 32 bits, and its storage in bytes must be
// a size: room for more is refused with std::bad_alloc before any memory is
// asked for, while the most that may be had is asked of the memory (which
// refuses it here). The first limit binds where sizes have 64 bits, the
// second where they have 32.
TEST(DocArray, RoomBeyondWhatItsCountsHoldIsRefusedUnasked) {
  const std::size_t mostItems = sizeof(std::size_t) > 4
                                    ? std::size_t{UINT32_MAX}
                                    : SIZE_MAX / sizeof(DocValue);
  const struct {
    std::size_t capacity;
    bool asked;
  } cases[] = {
      {mostItems, true},
      {mostItems + 1, false},
      {SIZE_MAX / sizeof(DocValue) + 1, false},
      {SIZE_MAX, false},
  };
  for (const auto& c : cases) {
    RefusingMemory memory;
    DocSequence sequence;
    EXPECT_THROW(sequence.reserve(memory, c.capacity), std::bad_alloc)
        << c.capacity;
    EXPECT_EQ(memory.requests, c.asked ? 1u : 0u) << c.capacity;
    EXPECT_EQ(sequence.size(), 0u);
  }
}

// A text's length is kept in 32 bits: a text of 4 GiB or more is refused
// with std::bad_alloc before any memory is asked for, while one byte less
// is asked of the memory (which refuses it here). The texts are views of
// pages that are never read.
TEST(DocValue, TextsOf4GiBAndMoreAreRefusedUnasked) {
#if !defined(__unix__)
  GTEST_SKIP() << "the texts are views of a mapping that only POSIX makes";
#else
  if (sizeof(std::size_t) <= 4) {
    GTEST_SKIP() << "no text can be 4 GiB long where sizes have 32 bits";
  }
  const std::size_t length = std::size_t{UINT32_MAX} + 1;
  void* pages = mmap(nullptr, length, PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  const struct {
    std::size_t length;
    bool asked;
  } cases[] = {{length - 1, true}, {length, false}};
  for (const auto& c : cases) {
    RefusingMemory memory;
    EXPECT_THROW(
        DocValue::textIn(memory, {static_cast<const char*>(pages), c.length}),
        std::bad_alloc)
        << c.length;
    EXPECT_EQ(memory.requests, c.asked ? 1u : 0u) << c.length;
  }
  munmap(pages, length);
#endif
}

// Collections are never the same key, not even as copies of one value:
// each one stored is a pair of its own.
TEST(DocMapping, CollectionKeysAreNeverTheSame) {
  TreeMaker make;
  DocMapping& m = make.map().mapping();
  DocValue sequence = make.seq({make.text("a")});
  DocValue mapping = make.map();
  for (const DocValue& key : {sequence, sequence, mapping, mapping}) {
    m.set(make.memory(), key, DocValue());
  }
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(m.find(sequence), nullptr);
  EXPECT_FALSE(isSameKey(mapping, mapping));
}

TEST(DocMapping, KeysStoredNewAreFoundBeforeAndAfterTheLookupTable) {
  // Keys stored once each, past the size at which the mapping starts its
  // lookup table; storing them again replaces their values.
  TreeMaker make;
  DocMapping& m = make.map().mapping();
  for (std::int64_t i = 0; i < 40; ++i) {
    m.set(make.memory(),
          make.text(testsupport::joined({"k", std::to_string(i)})),
          DocValue(i));
  }
  m.set(make.memory(), make.text("k3"), DocValue(std::int64_t{-3}));
  m.set(make.memory(), make.text("k39"), DocValue(std::int64_t{-39}));
  ASSERT_EQ(m.size(), 40u);
  for (std::int64_t i = 0; i < 40; ++i) {
    const DocValue* v =
        m.find(make.text(testsupport::joined({"k", std::to_string(i)})));
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(v->integer(), i == 3 || i == 39 ? -i : i);
  }
}

TEST(DocMapping, EveryNanKeyIsAPairOfItsOwn) {
  TreeMaker make;
  DocMapping& m = make.map().mapping();
  double nan = std::numeric_limits<double>::quiet_NaN();
  m.set(make.memory(), DocValue(nan), DocValue(std::int64_t{1}));
  m.set(make.memory(), DocValue(nan), DocValue(std::int64_t{2}));
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.find(DocValue(nan)), nullptr);
}

TEST(DocMapping, ManyNanKeysAmongOthersStayFindable) {
  // NaN keys never match, so they must not crowd the index either: a
  // mapping of many of them stays quick, and other keys are still found.
  TreeMaker make;
  DocMapping& m = make.map().mapping();
  double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::int64_t i = 0; i < 100000; ++i) {
    m.set(make.memory(), DocValue(nan), DocValue(i));
    if (i % 1000 == 0) {
      m.set(make.memory(), DocValue(i), DocValue(i));
    }
  }
  EXPECT_EQ(m.size(), 100100u);
  for (std::int64_t i = 0; i < 100000; i += 1000) {
    ASSERT_NE(m.find(DocValue(i)), nullptr) << i;
  }
}

TEST(DocMapping, LargeMappingsFindAndReplaceEveryKey) {
  // Past the linear search the slot table takes over; every key must still
  // be found, and storing it again must replace, not add.
  TreeMaker make;
  DocMapping& m = make.map().mapping();
  auto name = [](std::int64_t i) {
    return testsupport::joined({"k", std::to_string(i)});
  };
  for (std::int64_t i = 0; i < 5000; ++i) {
    m.set(make.memory(), make.text(name(i)), DocValue(i));
    m.set(make.memory(), DocValue(i), DocValue(-i));
  }
  for (std::int64_t i = 0; i < 5000; i += 7) {
    m.set(make.memory(), make.text(name(i)), DocValue(i * 2));
  }
  ASSERT_EQ(m.size(), 10000u);
  for (std::int64_t i = 0; i < 5000; ++i) {
    const DocValue* text = m.find(name(i));
    const DocValue* number = m.find(DocValue(i));
    ASSERT_NE(text, nullptr) << i;
    ASSERT_NE(number, nullptr) << i;
    EXPECT_EQ(render(*text), std::to_string(i % 7 == 0 ? i * 2 : i));
    EXPECT_EQ(render(*number), std::to_string(-i));
  }
  EXPECT_EQ(m.find("k5000"), nullptr);
}

}  // namespace
}  // namespace settingsdoc
