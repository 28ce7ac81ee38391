#include "settingsdoc/docvalue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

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
