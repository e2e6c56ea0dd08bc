// A one-second polytick ticker on whole seconds over a fake clock, with a
// probe subscription that tells the test when a tick has been delivered to
// every subscription. Shared by the health-reporting suites.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/polytick/polytick.h"

namespace lk::testing {

class TickerHarness {
 public:
  // The clock starts 300 ms after `base` (a whole second); the first tick
  // comes at base + 1 s.
  explicit TickerHarness(TimePoint base)
      : clock(base + std::chrono::milliseconds(300)),
        ticker(polytick::New(std::chrono::seconds(1), std::chrono::seconds(1), clock)),
        probeC(ticker->Subscribe("~probe")->C()) {}
  ~TickerHarness() { ticker->Stop(); }

  // Moves the clock to the next tick and returns once every subscription has
  // had it.
  void Tick() {
    if (ticks_++ == 0) {
      clock.WaitForTimers(1);  // the alignment wait has begun
      clock.Advance(std::chrono::milliseconds(700));
    } else {
      clock.Advance(std::chrono::seconds(1));
    }
    EXPECT_TRUE(probeC.recv().has_value());
    // The delivery pass holds the ticker's mutex until it has visited every
    // subscription, so taking the mutex waits for the pass to end.
    ticker->Dropped();
  }

  FakeClock clock;
  std::shared_ptr<polytick::Ticker> ticker;
  Chan<TimePoint> probeC;

 private:
  int ticks_ = 0;
};

}  // namespace lk::testing
