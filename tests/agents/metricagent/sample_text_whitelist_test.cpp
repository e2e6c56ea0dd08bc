/*
 * Checks how text becomes query identifiers, singly and as a list, and which identifiers remain
 * when a list fails partway.
 */
#include "agents/metricagent/sample_text_whitelist.h"

#include <gtest/gtest.h>

#include <vector>

namespace lk::metricagent {
namespace {

// Exactly 16 characters are read as hexadecimal, so "0000000000000255" is 597 while "255" is 255.
// Other lengths try decimal first, then hexadecimal if that fails or gives zero.
TEST(QueryID, Parse) {
  const struct {
    const char* in;
    uint64_t want;
    const char* err;
  } cases[] = {
      {"00000000000000ff", 255, ""},  // 16 characters: hexadecimal
      {"0000000000000255", 0x255, ""},
      {"ffffffffffffffff", 0xffffffffffffffff, ""},
      {"255", 255, ""},  // decimal first
      {"18446744073709551615", 18446744073709551615u, ""},
      {"ff", 255, ""},  // not decimal: hexadecimal
      {"0", 0, ""},     // decimal 0: read again as hexadecimal
      {"000000000000000g", 0, "strconv.ParseUint: parsing \"000000000000000g\": invalid syntax"},
      {"12,34", 0, "strconv.ParseUint: parsing \"12,34\": invalid syntax"},
      {"", 0, "strconv.ParseUint: parsing \"\": invalid syntax"},
      {"1ffffffffffffffff", 0, "strconv.ParseUint: parsing \"1ffffffffffffffff\": value out of range"},
  };
  for (const auto& c : cases) {
    uint64_t got = 0;
    const Error err = parseQueryID(c.in, got);
    EXPECT_EQ(err.text(), c.err) << c.in;
    // The value is compared only after success, so a failed parse promises nothing about its
    // output.
    if (!err) {
      EXPECT_EQ(got, c.want) << c.in;
    }
  }
}

// Items are separated by a comma and a space and added in order until one fails: "12, x, 34" keeps
// 12 and never reaches 34. A trailing separator leaves an empty item, which fails too.
TEST(SampleTextWhitelist, AddList) {
  const struct {
    const char* list;
    std::vector<uint64_t> in;   // identifiers added
    std::vector<uint64_t> out;  // identifiers not added
    bool fails;
  } cases[] = {
      {"12, 34", {12, 34}, {}, false},
      {"12,34", {}, {12, 34}, true},  // a bare comma does not separate
      {"12, x, 34", {12}, {34}, true},
      {"00000000000000ff, 7", {255, 7}, {}, false},
      {"12, ", {12}, {}, true},
  };
  for (const auto& c : cases) {
    SampleTextWhitelist w;
    EXPECT_EQ(static_cast<bool>(AddSampleTextWhitelist(w, c.list)), c.fails) << c.list;
    EXPECT_EQ(w.Size(), c.in.size()) << c.list;
    for (uint64_t id : c.in) EXPECT_TRUE(w.Contains(id)) << c.list << " " << id;
    for (uint64_t id : c.out) EXPECT_FALSE(w.Contains(id)) << c.list << " " << id;
  }
}

}  // namespace
}  // namespace lk::metricagent
