#include "core/polytick/moving_average.h"

#include <gtest/gtest.h>

#include <string>

namespace lk::polytick {
namespace {

// Records a history written oldest first ('1' delivered, '0' lost) and
// returns what the last addSample answered.
bool Record(movingAverage& m, const std::string& history) {
  bool full = false;
  for (char c : history) full = m.addSample(c == '1');
  return full;
}

TEST(MovingAverage, FullFromThe32ndAttempt) {
  movingAverage m;
  EXPECT_FALSE(Record(m, std::string(31, '1')));
  EXPECT_EQ(m.samples, 31u);
  EXPECT_TRUE(m.addSample(true));
  EXPECT_EQ(m.samples, 31u);  // saturates
  EXPECT_TRUE(m.addSample(false));
  EXPECT_EQ(m.samples, 31u);
}

TEST(MovingAverage, PercentOfTheLast32) {
  struct Case {
    std::string history;  // oldest first
    uint32_t val;
    uint32_t pct;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"1", 1, 3},   // 1 of 32, rounded down
      {"10", 2, 3},  // newest in bit 0
      {"110", 6, 6},
      {std::string(32, '1'), 0xffffffffu, 100},
      {std::string(32, '1') + "0", 0xfffffffeu, 96},  // 31 of 32: 96.875
      {std::string(16, '1') + std::string(16, '0'), 0xffff0000u, 50},
      {std::string(40, '0') + "1", 1, 3},  // older attempts shift out
  };
  for (const Case& c : cases) {
    movingAverage m;
    Record(m, c.history);
    EXPECT_EQ(m.val, c.val) << c.history;
    EXPECT_EQ(m.percentSuccess(), c.pct) << c.history;
  }
}

}  // namespace
}  // namespace lk::polytick
