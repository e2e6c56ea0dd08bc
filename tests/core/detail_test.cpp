/*
 * Pins the Go-like literal text that Detail, DetailRecord and DetailList produce for single
 * values, records and lists. Signed integers print in decimal and unsigned ones in hex, so uint8_t
 * 0 gives 0x0. Map entries come out in key order.
 */
#include "core/detail.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace lk::text {
namespace {

TEST(Detail, ValuesAsGoLiterals) {
  EXPECT_EQ(Detail("a \"b\"\n"), "\"a \\\"b\\\"\\n\"");
  EXPECT_EQ(Detail(std::string()), "\"\"");
  EXPECT_EQ(Detail(true), "true");
  EXPECT_EQ(Detail(int64_t{-42}), "-42");
  EXPECT_EQ(Detail(uint32_t{1704462127}), "0x6598072f");
  EXPECT_EQ(Detail(uint8_t{0}), "0x0");
  EXPECT_EQ(Detail(std::map<std::string, std::string>{{"b", "2"}, {"a", "<1>"}}),
            "map[string]string{\"a\":\"<1>\", \"b\":\"2\"}");
  EXPECT_EQ(Detail(std::map<std::string, std::string>{}), "map[string]string(nil)");
}

struct Pair {
  std::string Key;
  uint32_t N;
};

// Field formats its value the way Detail does, so N = 255 becomes 0xff.
std::string PairDetail(const Pair& p) { return DetailRecord("pkg.Pair").Field("Key", p.Key).Field("N", p.N).String(); }

TEST(Detail, RecordsAndLists) {
  EXPECT_EQ(PairDetail({"k", 255}), "pkg.Pair{Key:\"k\", N:0xff}");
  EXPECT_EQ(DetailRecord("pkg.Empty").String(), "pkg.Empty{}");
  // FieldText inserts text that is already formatted; passing it through Field would quote the
  // nested record as a string.
  EXPECT_EQ(DetailRecord("pkg.Nested").FieldText("P", PairDetail({"", 1})).String(),
            "pkg.Nested{P:pkg.Pair{Key:\"\", N:0x1}}");
  EXPECT_EQ(DetailList("pkg.Pair", std::vector<Pair>{{"a", 1}, {"b", 2}}, PairDetail),
            "[]pkg.Pair{pkg.Pair{Key:\"a\", N:0x1}, pkg.Pair{Key:\"b\", N:0x2}}");
  EXPECT_EQ(DetailList("pkg.Pair", std::vector<Pair>{}, PairDetail), "[]pkg.Pair(nil)");
}

}  // namespace
}  // namespace lk::text
