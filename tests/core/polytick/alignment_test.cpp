/*
 * Checks AlignmentDelay, the wait from a given time until the next moment that lies the offset
 * past a multiple of the period, counted from the epoch.
 */
#include "core/polytick/alignment.h"

#include <gtest/gtest.h>

namespace lk::polytick {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(AlignmentDelay, WaitsForThePhase) {
  const TimePoint minute(seconds(1700000040));  // a whole minute
  struct Case {
    TimePoint now;
    Duration period;
    Duration offset;
    Duration want;
  };
  // An offset equal to the period excludes a zero wait, while an offset of zero allows it on the
  // phase itself. With period 60 and offset 5, ten seconds past the minute waits for second 65, so
  // 55. Before the epoch the C++ remainder is negative, -300 ms here, and must still give 300 ms.
  const Case cases[] = {
      {minute + milliseconds(300), seconds(1), seconds(1), milliseconds(700)},  // to the next whole second
      {minute, seconds(1), seconds(1), seconds(1)},                             // on one: the next
      {minute + nanoseconds(999999999), seconds(1), seconds(1), nanoseconds(1)},
      {minute + milliseconds(250), seconds(1), Duration::zero(), milliseconds(750)},
      {minute, seconds(1), Duration::zero(), Duration::zero()},      // already on the phase
      {minute + seconds(10), seconds(60), seconds(5), seconds(55)},  // phase passed: next period
      {minute + seconds(2), seconds(60), seconds(5), seconds(3)},
      {minute + seconds(5), seconds(60), seconds(5), Duration::zero()},
      {TimePoint(milliseconds(-300)), seconds(1), seconds(1), milliseconds(300)},  // before the epoch
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AlignmentDelay(c.now, c.period, c.offset), c.want)
        << c.now.time_since_epoch().count() << " " << c.period.count() << " " << c.offset.count();
  }
}

}  // namespace
}  // namespace lk::polytick
