#include "agents/signals/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "log/capture.h"

namespace lk::agents::signals {
namespace {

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
  std::string LastLine() {
    auto lines = Lines();
    return lines.empty() ? "" : lines.back().line;
  }
  FakeClock shutdownClock_{TimePoint(std::chrono::seconds(1000))};
  std::atomic<int> status_{-1};
};

const std::string kPrefix = "lk-es-metrics version 1.9.178 exiting on terminated";

TEST_F(SignalHandlerTest, CleanStopWithEventSent) {
  HandlerOptions o = Options();
  std::string message;
  o.sendShutdownEvent = [&](const std::string& m) { message = m; };
  o.exitHandler = [](int sig, ProgressMarker&) { return sig == SIGTERM; };
  HandleSignal(SIGTERM, o);
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(message, "lk-es-metrics 1.9.178 stopped: signal received (terminated)");
  EXPECT_EQ(LastLine(), log::testing::kHeader + "[INFO] " + log::testing::Pid() + kPrefix +
                            " [event:sent] [extra:clean]\n");
}

TEST_F(SignalHandlerTest, OutcomeWords) {
  const struct {
    const char* name;
    std::function<bool(int, ProgressMarker&)> handler;
    bool withSender;
    std::string want;
  } cases[] = {
      {"dirty", [](int, ProgressMarker&) { return false; }, true, " [event:sent] [extra:dirty]"},
      {"panic", [](int, ProgressMarker&) -> bool { throw std::runtime_error("boom"); }, true,
       " [event:sent] [extra:panic]"},
      {"no sender", [](int, ProgressMarker&) { return true; }, false, " [extra:clean]"},
      {"no handler", nullptr, true, " [event:sent]"},
  };
  for (const auto& c : cases) {
    HandlerOptions o = Options();
    if (c.withSender) o.sendShutdownEvent = [](const std::string&) {};
    o.exitHandler = c.handler;
    HandleSignal(SIGTERM, o);
    auto lines = Lines();
    ASSERT_FALSE(lines.empty()) << c.name;
    const std::string& last = lines.back().line;
    EXPECT_EQ(last.substr(last.size() - c.want.size() - 1), c.want + "\n") << c.name;
    if (std::string(c.name) == "panic") {
      ASSERT_GE(lines.size(), 2u);
      EXPECT_NE(lines[0].line.find("[INFO] " + log::testing::Pid() + "EXIT CLEANUP PANIC: boom\n#0 "),
                std::string::npos)
          << lines[0].line;
    }
  }
}

TEST_F(SignalHandlerTest, HangingHandlerAndEventTimeOutWithTheProgressMarker) {
  Signal release;  // lets the hung tasks end after the test
  Signal marked;
  HandlerOptions o = Options();
  o.sendShutdownEvent = [release](const std::string&) { release.recv(); };
  o.exitHandler = [release, marked](int, ProgressMarker& p) {
    p.Set("sendToAggrExited");
    marked.close();
    release.recv();
    return true;
  };
  std::thread advancer([&] {
    shutdownClock_.WaitForTimers(1);
    marked.recv();
    shutdownClock_.Advance(std::chrono::milliseconds(5499));
    shutdownClock_.Advance(std::chrono::milliseconds(1));
  });
  HandleSignal(SIGINT, o);
  advancer.join();
  release.close();
  const std::string last = LastLine();
  EXPECT_TRUE(last.ends_with(
      "lk-es-metrics version 1.9.178 exiting on interrupt [event:timeout] [extra:timeout:sendToAggrExited]\n"))
      << last;
  EXPECT_EQ(status_, 0);
}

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
