/*
 * Checks a map of named points that keeps insertion order, finds points by exact name and replaces
 * a point when its name is put again. Names either own their text or borrow another name's
 * characters, and both kinds with the same text must act as one key. Borrowing is verified by
 * comparing data pointers, since equal text alone would not reveal a copy.
 */
#include "core/telemetry/point_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lk::telemetry {
namespace {

// Lists the names in iteration order, so comparing the result with a literal list checks order as
// well as content.
std::vector<std::string> Names(const PointMap& m) {
  std::vector<std::string> out;
  for (const Specimen& s : m) out.push_back(s.Name);
  return out;
}

TEST(PointMap, EmptyHasNothing) {
  PointMap m;
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.size(), 0u);
  EXPECT_EQ(m.begin(), m.end());
  EXPECT_EQ(m.Find("a"), nullptr);
  EXPECT_EQ(m.Find(""), nullptr);
}

TEST(PointMap, PutInsertsAndLaterPutReplacesInPlace) {
  PointMap m;
  m.Put({"a.x", 1, 'g'});
  m.Put({"b.y", 2, 'd'});
  m.Put({"c.z", 3, 'c'});
  // The name exists already, so the size stays 3 and b.y keeps the second place while its value
  // and type both change.
  m.Put({"b.y", 20, 'g'});

  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(Names(m), (std::vector<std::string>{"a.x", "b.y", "c.z"}));
  const Specimen* b = m.Find("b.y");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Name, "b.y");
  EXPECT_EQ(b->Value, 20);
  EXPECT_EQ(b->Type, 'g');
  EXPECT_EQ(m.Find("b"), nullptr);
  EXPECT_EQ(m.Find("b.y "), nullptr);
}

// Many puts force the index to grow several times; every name must stay
// findable, duplicates must still replace, and the order must hold.
TEST(PointMap, GrowsWithoutLosingOrDuplicatingPoints) {
  // One pass grows the map on demand and the other reserves first; both must end with the same
  // contents.
  for (const bool reserve_first : {false, true}) {
    PointMap m;
    if (reserve_first) m.reserve(1000);
    std::vector<std::string> want;
    for (int i = 0; i < 1000; ++i) {
      want.push_back("es.status.node.p" + std::to_string(i));
      m.Put({want.back(), static_cast<double>(i), 'g'});
    }
    // Replaces every third point, indexes 0, 3 and so on up to 999, after all the growth has
    // happened.
    for (int i = 0; i < 1000; i += 3) m.Put({want[i], -1.0, 'd'});

    ASSERT_EQ(m.size(), 1000u) << reserve_first;
    EXPECT_EQ(Names(m), want);
    for (int i = 0; i < 1000; ++i) {
      const Specimen* s = m.Find(want[i]);
      ASSERT_NE(s, nullptr) << want[i];
      EXPECT_EQ(s->Value, i % 3 == 0 ? -1.0 : i) << want[i];
    }
  }
}

TEST(MetricName, OwnedAndBorrowedNamesCarryTextAndHash) {
  const MetricName owned(std::string("es.status.node.jvm.threads.count"));
  // The borrowed name points into owned's characters, so owned has to outlive it.
  const MetricName borrowed = owned.Borrow();
  EXPECT_EQ(owned, "es.status.node.jvm.threads.count");
  EXPECT_EQ(borrowed, "es.status.node.jvm.threads.count");
  EXPECT_EQ(borrowed.view().data(), owned.view().data());  // refers to, does not copy
  EXPECT_EQ(owned.hash(), MetricName::Hash("es.status.node.jvm.threads.count"));
  EXPECT_EQ(borrowed.hash(), owned.hash());
  EXPECT_EQ(borrowed.Borrow().view().data(), owned.view().data());
  EXPECT_EQ(MetricName(), "");
  EXPECT_EQ(MetricName().hash(), MetricName::Hash(""));
}

// Borrowed and owned names of the same text are the same key, and a copy of
// a map keeps borrowed names borrowed and owned names independent.
TEST(PointMap, BorrowedAndOwnedNamesAreOneKey) {
  // These names are declared before the map so that they are destroyed after it, as the map may
  // hold pointers into their text.
  const MetricName lasting("es.a");
  const MetricName other("es.b");
  PointMap m;
  m.Put({lasting.Borrow(), 1, 'g'});
  m.Put({"es.b", 2, 'g'});
  // A replacing Put swaps the name too: es.a goes from borrowed to owned here, and es.b goes from
  // owned to borrowed in the next call.
  m.Put({"es.a", 3, 'd'});
  m.Put({other.Borrow(), 4, 'd'});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(Names(m), (std::vector<std::string>{"es.a", "es.b"}));
  EXPECT_EQ(m.Find("es.a")->Value, 3);
  EXPECT_EQ(m.Find("es.b")->Value, 4);
  EXPECT_NE(m.Find("es.a")->Name.view().data(), std::string_view(lasting).data());  // now owned
  EXPECT_EQ(m.Find("es.b")->Name.view().data(), std::string_view(other).data());

  PointMap copy = m;
  EXPECT_EQ(copy.Find("es.b")->Name.view().data(), std::string_view(other).data());
  EXPECT_NE(copy.Find("es.a")->Name.view().data(), m.Find("es.a")->Name.view().data());
  EXPECT_EQ(copy.Find("es.a")->Name, "es.a");
}

TEST(PointMap, CopiesAreIndependent) {
  PointMap a;
  a.Put({"x", 1, 'g'});
  PointMap b = a;
  b.Put({"x", 2, 'g'});
  b.Put({"y", 3, 'g'});
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(a.Find("x")->Value, 1);
  EXPECT_EQ(a.Find("y"), nullptr);
  EXPECT_EQ(b.Find("x")->Value, 2);

  // c takes over x and y, so adding z makes three; b is not used after the move.
  PointMap c = std::move(b);
  c.Put({"z", 4, 'g'});
  EXPECT_EQ(c.size(), 3u);
  EXPECT_EQ(c.Find("y")->Value, 3);
}

}  // namespace
}  // namespace lk::telemetry
