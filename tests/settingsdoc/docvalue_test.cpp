#include "settingsdoc/docvalue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/joined.h"
#include "support/render.h"

namespace settingsdoc {
namespace {

using testsupport::render;

TEST(DocMapping, KeysAreTheSameOnlyWithTheSameKindAndValue) {
  DocMapping m;
  m.set(DocValue(std::int64_t{1}), DocValue(std::string("int")));
  m.set(DocValue(1.0), DocValue(std::string("float")));
  m.set(DocValue(std::string("1")), DocValue(std::string("text")));
  m.set(DocValue(true), DocValue(std::string("bool")));
  m.set(DocValue(), DocValue(std::string("null")));
  m.set(DocValue(std::uint64_t{1}), DocValue(std::string("uint")));
  m.set(DocValue(std::int64_t{1}), DocValue(std::string("int again")));
  m.set(DocValue(-0.0), DocValue(std::string("minus zero")));
  m.set(DocValue(0.0), DocValue(std::string("zero")));
  EXPECT_EQ(render(m),
            R"({"1": "text", 1: "int again", f-0: "zero", f1: "float", )"
            R"(null: "null", true: "bool", u1: "uint"})");
}

TEST(DocValue, TextsInPlaceAndOnTheHeapCopyMoveAndCompare) {
  // Up to 14 bytes lie in the value, longer texts on the heap; a text
  // marked plain-safe keeps its mark through copies and moves and is the
  // same key as the unmarked text.
  const std::string texts[] = {"", "a", std::string(14, 'x'),
                               std::string(15, 'y'), std::string(1000, 'z'),
                               std::string("a\0b", 3)};
  for (const std::string& t : texts) {
    for (bool marked : {false, true}) {
      DocValue v = marked ? DocValue::plainSafeText(t) : DocValue(t);
      DocValue copy(v);
      DocValue moved(std::move(copy));
      DocValue assigned(std::int64_t{1});
      assigned = moved;
      for (const DocValue* w : {&v, &moved, &assigned}) {
        EXPECT_EQ(w->kind(), Kind::text);
        EXPECT_EQ(w->text(), t);
        EXPECT_EQ(w->isKnownPlainSafe(), marked) << t.size();
        EXPECT_EQ(w->isKnownUtf8(), marked) << t.size();
        EXPECT_TRUE(isSameKey(*w, DocValue(t)));
      }
      EXPECT_EQ(copy.kind(), Kind::null);  // what a move leaves
      DocMapping m;
      m.set(DocValue(t), DocValue(std::int64_t{1}));
      m.set(v, DocValue(std::int64_t{2}));
      EXPECT_EQ(m.size(), 1u);
      ASSERT_NE(m.find(DocValue(t)), nullptr);
      EXPECT_EQ(m.find(DocValue(t))->integer(), 2);
    }
  }
}

TEST(DocValue, WhatIsKnownOfATextGoesWithItsCopies) {
  // In place or in the document's memory, a text keeps what is known of it
  // through copies (which are the heap's) and moves; a bare text claims
  // nothing, and plain-safe texts are UTF-8 too.
  DocMapping root;
  DocumentMemory& memory = root.documentMemory(0);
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
      DocValue moved(std::move(c.value));
      for (const DocValue* w : {&copy, &moved}) {
        EXPECT_EQ(w->text(), t);
        EXPECT_EQ(w->isKnownUtf8(), c.utf8) << t.size();
        EXPECT_EQ(w->isKnownPlainSafe(), c.plainSafe) << t.size();
      }
    }
  }
}

TEST(DocMapping, AddedKeysAreFoundBeforeAndAfterTheLookupTable) {
  // add stores keys the caller knows to be new, also past the size at which
  // the mapping starts its lookup table; set still replaces them.
  DocMapping m;
  for (std::int64_t i = 0; i < 40; ++i) {
    m.add(DocValue(testsupport::joined({"k", std::to_string(i)})),
          DocValue(i));
  }
  m.set(DocValue("k3"), DocValue(std::int64_t{-3}));
  m.set(DocValue("k39"), DocValue(std::int64_t{-39}));
  ASSERT_EQ(m.size(), 40u);
  for (std::int64_t i = 0; i < 40; ++i) {
    const DocValue* v =
        m.find(DocValue(testsupport::joined({"k", std::to_string(i)})));
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(v->integer(), i == 3 || i == 39 ? -i : i);
  }
}

TEST(DocMapping, EveryNanKeyIsAPairOfItsOwn) {
  DocMapping m;
  double nan = std::numeric_limits<double>::quiet_NaN();
  m.set(DocValue(nan), DocValue(std::int64_t{1}));
  m.set(DocValue(nan), DocValue(std::int64_t{2}));
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.find(DocValue(nan)), nullptr);
}

TEST(DocMapping, ManyNanKeysAmongOthersStayFindable) {
  // NaN keys never match, so they must not crowd the index either: a
  // mapping of many of them stays quick, and other keys are still found.
  DocMapping m;
  double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::int64_t i = 0; i < 100000; ++i) {
    m.set(DocValue(nan), DocValue(i));
    if (i % 1000 == 0) {
      m.set(DocValue(i), DocValue(i));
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
  DocMapping m;
  for (std::int64_t i = 0; i < 5000; ++i) {
    m.set(DocValue(testsupport::joined({"k", std::to_string(i)})), DocValue(i));
    m.set(DocValue(i), DocValue(-i));
  }
  for (std::int64_t i = 0; i < 5000; i += 7) {
    m.set(DocValue(testsupport::joined({"k", std::to_string(i)})), DocValue(i * 2));
  }
  ASSERT_EQ(m.size(), 10000u);
  for (std::int64_t i = 0; i < 5000; ++i) {
    const DocValue* text = m.find(DocValue(testsupport::joined({"k", std::to_string(i)})));
    const DocValue* number = m.find(DocValue(i));
    ASSERT_NE(text, nullptr) << i;
    ASSERT_NE(number, nullptr) << i;
    EXPECT_EQ(render(*text), std::to_string(i % 7 == 0 ? i * 2 : i));
    EXPECT_EQ(render(*number), std::to_string(-i));
  }
  EXPECT_EQ(m.find(DocValue(std::string("k5000"))), nullptr);
}

TEST(DocMapping, CopiesAreIndependentAndFindEveryKey) {
  // Small mappings are searched in place, large ones through their table;
  // a copy of either finds its keys in its own pairs, not the original's.
  for (std::int64_t count : {3, 300}) {
    DocMapping original;
    for (std::int64_t i = 0; i < count; ++i) {
      original.set(DocValue(i), DocValue(i));
    }
    DocMapping copy(original);
    DocMapping assigned;
    assigned.set(DocValue(std::string("gone")), DocValue());
    assigned = original;
    for (DocMapping* m : {&copy, &assigned}) {
      for (std::int64_t i = 0; i < count; ++i) {
        m->set(DocValue(i), DocValue(-i - 1));
      }
      m->set(DocValue(count), DocValue());
      ASSERT_EQ(m->size(), static_cast<std::size_t>(count + 1)) << count;
      EXPECT_EQ(m->find(DocValue(std::string("gone"))), nullptr);
      EXPECT_EQ(render(*m->find(DocValue(count - 1))), std::to_string(-count));
    }
    ASSERT_EQ(original.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(render(*original.find(DocValue(count - 1))),
              std::to_string(count - 1));
    EXPECT_EQ(original.find(DocValue(count)), nullptr);
  }
}

TEST(DocValue, DeepTreesAreDestroyedWithoutDeepRecursion) {
  // On the heap, and in a document's memory, where nothing is freed one by
  // one but every collection is still taken apart.
  for (bool inDocument : {false, true}) {
    DocMapping document;
    std::pmr::memory_resource& memory = document.documentMemory(0);
    auto sequence = [&] {
      return inDocument ? DocValue::sequenceIn(memory, 1)
                        : DocValue(DocSequence{});
    };
    DocValue root = sequence();
    DocValue* tip = &root;
    for (int i = 0; i < 100000; ++i) {
      auto& items = tip->sequence();
      if (i % 2 == 0) {
        items.push_back(sequence());
        tip = &items.back();
      } else {
        DocValue m = inDocument ? DocValue::mappingIn(memory, 1)
                                : DocValue(DocMapping{});
        m.mapping().set(DocValue("k"), sequence());
        items.push_back(std::move(m));
        tip = items.back().mapping().find(DocValue("k"));
      }
    }
    // Destroying root at the end of this scope must not take a frame per
    // level: a hundred thousand of them would overflow the stack.
    EXPECT_EQ(root.kind(), Kind::sequence);
  }
}

TEST(DocValue, ValuesInADocumentsMemoryLiveAsLongAsItAndCopyOut) {
  const std::string longText(40, 'x');
  DocValue copied;
  DocMapping copiedMapping;
  {
    DocMapping root;
    std::pmr::memory_resource& memory = root.documentMemory(64);
    DocValue settings = DocValue::mappingIn(memory, 2);
    settings.mapping().set(DocValue::textIn(memory, "locale"),
                           DocValue::plainSafeTextIn(memory, longText));
    DocValue items = DocValue::sequenceIn(memory, 2);
    items.sequence().push_back(DocValue::textIn(memory, longText + "1"));
    // Values of the heap stored among them are freed with them, and a value
    // of the document's memory replaced by one of the heap too. The third
    // item outgrows the room made in the document: the items move to the
    // heap, and are freed from there.
    items.sequence().push_back(DocValue(longText + "2"));
    items.sequence().push_back(DocValue(DocSequence{DocValue(longText)}));
    settings.mapping().set(DocValue("items"), std::move(items));
    root.set(DocValue::textIn(memory, "settings"), std::move(settings));
    DocValue* locale = root.find(DocValue("settings"))
                           ->mapping()
                           .find(DocValue("locale"));
    ASSERT_NE(locale, nullptr);
    EXPECT_TRUE(locale->isKnownPlainSafe());
    copied = *root.find(DocValue("settings"));

    // A move takes the memory along; a move over a mapping that owns memory
    // frees its values before that memory.
    DocMapping moved(std::move(root));
    DocMapping other;
    DocValue gone = DocValue::sequenceIn(other.documentMemory(0), 1);
    gone.sequence().push_back(DocValue(longText));
    other.set(DocValue("gone"), std::move(gone));
    other = std::move(moved);
    *other.find(DocValue("settings"))->mapping().find(DocValue("locale")) =
        DocValue(longText + "3");
    copiedMapping = other;
  }
  // The copies are their own: the document's memory is gone.
  EXPECT_EQ(render(copied),
            "{\"items\": [\"" + longText + "1\", \"" + longText + "2\", [\"" +
                longText + "\"]], \"locale\": \"" + longText + "\"}");
  EXPECT_TRUE(copied.mapping().find(DocValue("locale"))->isKnownPlainSafe());
  EXPECT_EQ(render(*copiedMapping.find(DocValue("settings"))
                        ->mapping()
                        .find(DocValue("locale"))),
            "\"" + longText + "3\"");
}

}  // namespace
}  // namespace settingsdoc
