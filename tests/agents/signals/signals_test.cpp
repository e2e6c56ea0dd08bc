/*
 * Checks what HandleSignal() does on a stop signal: it sends the shutdown event, runs the exit
 * handler, logs one closing line with the outcome of both and calls exit with 0. The exit function
 * and the clock are replaced through HandlerOptions, so the call returns to the test and time
 * stands still unless a test moves it. ProgressMarker is how an exit handler that hangs tells the
 * closing line how far it got.
 */
#include "agents/signals/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "log/capture.h"

namespace lk::agents::signals {

// A named, exported thrower whose frame the panic line shows.
[[gnu::noinline]] bool SignalsTestThrower() { throw std::runtime_error("boom"); }

namespace {

using log::testing::kHeader;
using log::testing::Pid;

class SignalHandlerTest : public log::testing::LogTest {
 protected:
  // Options whose exit records the status instead of ending the test.
  HandlerOptions Options() {
    HandlerOptions o;
    o.agentName = "lk-es-metrics";
    o.version = "1.9.178";
    o.clock = &shutdownClock_;
    o.exit = [this](int status) { status_ = status; };
    return o;
  }
  // Takes the captured lines out of the log as well, so a second call does not see the same line
  // again.
  std::string LastLine() {
    auto lines = Lines();
    return lines.empty() ? "" : lines.back().line;
  }
  FakeClock shutdownClock_{TimePoint(std::chrono::seconds(1000))};
  // Starts at -1, a status HandleSignal() does not pass, so that 0 proves that exit was called.
  std::atomic<int> status_{-1};
};

const std::string kPrefix = "lk-es-metrics version 1.9.178 exiting on ";

TEST_F(SignalHandlerTest, CleanStopWithEventSent) {
  HandlerOptions o = Options();
  std::string message;
  o.sendShutdownEvent = [&](const std::string& m) { message = m; };
  // The result is clean only if the handler was given the signal that came in.
  o.exitHandler = [](int sig, ProgressMarker&) { return sig == SIGTERM; };
  HandleSignal(SIGTERM, o);
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(message, "lk-es-metrics 1.9.178 stopped: signal received (terminated)");
  EXPECT_EQ(LastLine(), kHeader + "[INFO] " + Pid() + kPrefix + "terminated [event:sent] [extra:clean]\n");
}

// No clock is advanced here, so "event:timeout" in these cases does not come from waiting: a
// missing sender or one that throws gets the same word as one that hangs.
TEST_F(SignalHandlerTest, OutcomeWordsWhenBothFinish) {
  const auto sends = [](const std::string&) {};
  const struct {
    const char* name;
    ExitHandler handler;
    std::function<void(const std::string&)> sender;
    std::string want;
  } cases[] = {
      {"dirty", [](int, ProgressMarker&) { return false; }, sends, "[event:sent] [extra:dirty]"},
      {"panic", [](int, ProgressMarker&) { return SignalsTestThrower(); }, sends, "[event:sent] [extra:panic]"},
      // The line always carries the event word, and the (empty) extra word.
      {"no handler", nullptr, sends, "[event:sent] "},
      {"no sender", [](int, ProgressMarker&) { return true; }, nullptr, "[event:timeout] [extra:clean]"},
      {"sender throws", [](int, ProgressMarker&) { return true; },
       [](const std::string&) { throw std::runtime_error("no randomness"); }, "[event:timeout] [extra:clean]"},
  };
  for (const auto& c : cases) {
    HandlerOptions o = Options();
    o.sendShutdownEvent = c.sender;
    o.exitHandler = c.handler;
    HandleSignal(SIGINT, o);
    EXPECT_EQ(status_, 0) << c.name;
    // Lines() hands over what was logged since the last call; the counts of two below rely on
    // that.
    auto lines = Lines();
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.back().line, kHeader + "[INFO] " + Pid() + kPrefix + "interrupt " + c.want + "\n") << c.name;
    if (std::string(c.name) == "panic") {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_TRUE(lines[0].line.starts_with(kHeader + "[INFO] " + Pid() +
                                            "EXIT CLEANUP PANIC: boom\n#0 lk::agents::signals::SignalsTestThrower()"))
          << lines[0].line;
    }
    if (std::string(c.name) == "sender throws") {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_TRUE(lines[0].line.starts_with(kHeader + "[INFO] " + Pid() + "EXIT EVENT PANIC: no randomness\n"))
          << lines[0].line;
    }
  }
}

TEST_F(SignalHandlerTest, TimerEndsTheWaitForAHangingEventAndHandler) {
  const struct {
    const char* name;
    bool markerThrows;
    std::string want;
  } cases[] = {
      {"progress marker", false, "[event:timeout] [extra:timeout:sendToAggrExited]"},
      {"marker text throws", true, "[event:timeout] [extra:timeout:panic]"},
  };
  for (const auto& c : cases) {
    FakeClock clock(TimePoint(std::chrono::seconds(1000)));
    // The tasks capture copies of these signals, and closing one is seen through all its copies.
    Signal release;  // lets the hung tasks end after the case
    Signal sending;
    Signal marked;
    HandlerOptions o = Options();
    o.clock = &clock;
    o.sendShutdownEvent = [release, sending](const std::string&) {
      // Reports that the sender has started before it hangs on release.
      sending.close();
      release.recv();
    };
    // The handler names its progress and then hangs, so the closing line can only take its word
    // from the marker.
    o.exitHandler = [release, marked, c](int, ProgressMarker& p) {
      if (c.markerThrows) {
        p.Set([]() -> std::string { throw std::runtime_error("no text"); });
      } else {
        p.Set("sendToAggrExited");
      }
      // Closed after the marker is set; otherwise the timer could fire first and the line would
      // lack the text.
      marked.close();
      release.recv();
      return true;
    };
    std::thread advancer([&] {
      // The timer has to exist before the clock moves, or the advance would pass it by.
      clock.WaitForTimers(1);
      sending.recv();
      marked.recv();
      clock.Advance(std::chrono::milliseconds(5499));
      // The two steps add up to 5500 ms, by which the wait must be over; both tasks still hang, so
      // nothing else would end it.
      clock.Advance(std::chrono::milliseconds(1));
    });
    HandleSignal(SIGINT, o);
    advancer.join();
    // Only now may the hung tasks end; released earlier, they could finish in time and change the
    // outcome.
    release.close();
    EXPECT_EQ(LastLine(), kHeader + "[INFO] " + Pid() + kPrefix + "interrupt " + c.want + "\n") << c.name;
    EXPECT_EQ(status_, 0) << c.name;
  }
}

// A function given to Set() runs at String(), not before, so calls is still 0 after Set(). What it
// throws passes through String(); HandleSignal() is the one that turns it into the word "panic".
TEST(ProgressMarker, ShowsTheLatestValueWhenAsked) {
  ProgressMarker p;
  EXPECT_EQ(p.String(), "<nil>");
  int calls = 0;
  p.Set([&] { return "ticker#" + std::to_string(++calls); });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(p.String(), "ticker#1");
  p.Set("connectionSevered");
  EXPECT_EQ(p.String(), "connectionSevered");
  p.Set([]() -> std::string { throw std::runtime_error("x"); });
  EXPECT_THROW(p.String(), std::runtime_error);
}

}  // namespace
}  // namespace lk::agents::signals
