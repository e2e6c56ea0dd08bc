#include "core/telemetry/point_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lk::telemetry {
namespace {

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
  for (const bool reserve_first : {false, true}) {
    PointMap m;
    if (reserve_first) m.reserve(1000);
    std::vector<std::string> want;
    for (int i = 0; i < 1000; ++i) {
      want.push_back("es.status.node.p" + std::to_string(i));
      m.Put({want.back(), static_cast<double>(i), 'g'});
    }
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

  PointMap c = std::move(b);
  c.Put({"z", 4, 'g'});
  EXPECT_EQ(c.size(), 3u);
  EXPECT_EQ(c.Find("y")->Value, 3);
}

}  // namespace
}  // namespace lk::telemetry
