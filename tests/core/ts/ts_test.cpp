#include "core/ts/ts.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lk::ts {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(Now, DropsTheFractionOfTheSecond) {
  const TimePoint noon(seconds(1700000000));  // a whole second
  for (Duration frac : {Duration::zero(), Duration(milliseconds(999)), Duration(nanoseconds(999999999))}) {
    FakeClock clock(noon + frac);
    EXPECT_EQ(Now(clock), 1700000000u) << frac.count();
  }
}

TEST(Now, DefaultsToTheRealClock) {
  const auto before = std::chrono::floor<seconds>(RealClock().Now().time_since_epoch()).count();
  const Ts now = Now();
  const auto after = std::chrono::floor<seconds>(RealClock().Now().time_since_epoch()).count();
  EXPECT_GE(now, static_cast<Ts>(before));
  EXPECT_LE(now, static_cast<Ts>(after));
}

TEST(Time, IsWholeSecondsAfterTheEpoch) {
  EXPECT_EQ(Time(0).time_since_epoch(), Duration::zero());
  EXPECT_EQ(Time(1700000000).time_since_epoch(), seconds(1700000000));
  EXPECT_EQ(Time(0xffffffffu).time_since_epoch(), seconds(4294967295LL));  // beyond 2038: unsigned
  FakeClock clock(TimePoint(seconds(1700000000) + milliseconds(250)));
  EXPECT_EQ(Time(Now(clock)), TimePoint(seconds(1700000000)));
}

// Expected values computed independently: MD5 of the 4 big-endian bytes of
// the seed (e.g. printf '\x65\x53\xf1\x00' | openssl md5), first 4 digest
// bytes as a big-endian number r, then t + r % n modulo 2^32.
TEST(RandomlyWithinNext, PinsTheAlgorithm) {
  struct Case {
    Ts t;
    uint32_t n;
    std::optional<uint32_t> salt;
    Ts want;
  };
  const Case cases[] = {
      {0, 60, std::nullopt, 44},                     // md5(00000000) = f1d3ff84...
      {1700000040, 60, std::nullopt, 1700000076},    // md5(6553f128) = 1cd7b46c...
      {1700000040, 3600, std::nullopt, 1700000916},  // same digest, other span
      {1700000040, 60, 7, 1700000065},               // salted: md5(6553f12f) = 05f16cf1...
      {1700000040, 60, 0, 1700000076},               // salt 0 is no salt
      {1234567890, 86400, 4294967295u, 1234593509},  // seed wraps to t - 1
      {0xfffffff0u, 60, 0x20, 23},                   // seed wraps to 0x10, result wraps too
      {0xffffffffu, 100, std::nullopt, 48},          // t + 49 wraps
      {1700000000, 1, std::nullopt, 1700000000},     // span 1: always t
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RandomlyWithinNext(c.t, c.n, c.salt), c.want) << c.t << " " << c.n;
  }
}

TEST(RandomlyWithinNext, StaysWithinTheSpanAndRepeats) {
  for (Ts minute = 1700000040; minute < 1700000040 + 60 * 500; minute += 60) {
    const Ts got = RandomlyWithinNext(minute, 60, 12345);
    EXPECT_GE(got, minute);
    EXPECT_LT(got, minute + 60);
    EXPECT_EQ(RandomlyWithinNext(minute, 60, 12345), got);
  }
}

TEST(RandomlyWithinNext, RejectsAnEmptySpan) { EXPECT_THROW(RandomlyWithinNext(1700000000, 0), std::invalid_argument); }

}  // namespace
}  // namespace lk::ts
