#include "agents/eventreporter/eventreporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log/capture.h"

namespace lk::eventreporter {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

constexpr char kDbError[] = "Database Connection Error";
const TimePoint kT0(seconds(1700000000));

// An event service that records the UUID of every event it is asked to create
// and fails for the UUIDs in `failing`.
class FakeEvents : public apiclient::EventCreator {
 public:
  apiclient::Reply Create(apiclient::Event& e) override {
    apiclient::Reply r;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (failing_.count(e.UUID)) {
        r.Err = Error("HTTP Status Code: 503 Service Unavailable [sending 90 bytes]");
      } else {
        r.Response = apiclient::ApiResponse{200, "200 OK", {}};
      }
    }
    attempts.send(e.UUID);
    return r;
  }
  void Fail(const std::string& uuid) {
    std::lock_guard<std::mutex> lk(mu_);
    failing_.insert(uuid);
  }

  Chan<std::string> attempts{100};

 private:
  std::mutex mu_;
  std::set<std::string> failing_;
};

apiclient::Event Ev(const std::string& uuid, const std::string& type) {
  apiclient::Event e;
  e.UUID = uuid;
  e.Type = type;
  e.Start = 1700000000;
  return e;
}

// Waits until the reporter has taken the value out of `c`; the reporter then
// handles it before it looks at any other queue.
template <class T>
void WaitTaken(const Chan<T>& c) {
  while (c.size() != 0) std::this_thread::yield();
}

class ReportEventsTest : public log::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    ResetThrottlesForTesting();
    RegisterThrottle(kDbError);
    runner_ = std::thread([this] { ReportEvents(client_, events_, ticks_, hours(1), done_); });
  }
  void TearDown() override {
    ticks_.close();
    runner_.join();
    ResetThrottlesForTesting();
    LogTest::TearDown();
  }

  void Post(const apiclient::Event& e) {
    events_.send(e);
    WaitTaken(events_);
  }
  void Tick(TimePoint t) {
    ticks_.send(t);
    WaitTaken(ticks_);
  }
  // The events the reporter tried to create since the last call: an
  // unthrottled probe event marks the end, as events are handled in order.
  Strings Attempts() {
    const std::string probe = "probe-" + std::to_string(++probes_);
    Post(Ev(probe, "probe"));
    Strings out;
    while (std::optional<std::string> id = client_.attempts.recv()) {
      if (*id == probe) break;
      out.push_back(*id);
    }
    return out;
  }
  // The attempts made by the time the reporter has returned.
  Strings AttemptsAfterStop() {
    ticks_.close();
    done_.recv();
    Strings out;
    std::string id;
    while (client_.attempts.try_recv(id) == RecvStatus::value) out.push_back(id);
    return out;
  }
  // The lines logged, without probe lines and without header and pid.
  Strings Logged() {
    Strings out;
    for (const auto& c : Lines()) {
      std::string line = c.line;
      const std::string pid = log::testing::Pid();
      if (auto at = line.find(pid); at != std::string::npos) line.erase(at, pid.size());
      if (line.find("probe") == std::string::npos) out.push_back(line.substr(log::testing::kHeader.size()));
    }
    return out;
  }

  FakeEvents client_;
  Chan<apiclient::Event> events_{40};
  Chan<TimePoint> ticks_{1};
  Signal done_;
  std::thread runner_;
  int probes_ = 0;
};

TEST_F(ReportEventsTest, ThrottledTypeGoesOutAtTicksAtMostOncePerPeriod) {
  Post(Ev("a", kDbError));
  Post(Ev("b", kDbError));
  EXPECT_EQ(Attempts(), Strings{}) << "the first throttled event waits for a tick";

  Tick(kT0);
  EXPECT_EQ(Attempts(), Strings{"b"}) << "only the newest event before the tick";

  Post(Ev("c", kDbError));
  Tick(kT0 + minutes(10));
  Tick(kT0 + minutes(70));
  EXPECT_EQ(Attempts(), Strings{}) << "c is dropped at the tick after it, not kept";

  Post(Ev("d", kDbError));
  Tick(kT0 + hours(1));
  EXPECT_EQ(Attempts(), Strings{}) << "exactly one period later is too early";

  Post(Ev("e", kDbError));
  Tick(kT0 + hours(1) + seconds(1));
  EXPECT_EQ(Attempts(), Strings{"e"});
  EXPECT_EQ(Logged(), (Strings{"[INFO] created event b/1700000000 (Database Connection Error)\n",
                               "[INFO] created event e/1700000000 (Database Connection Error)\n"}));
}

TEST_F(ReportEventsTest, UnthrottledEventIsSentAtOnce) {
  Tick(kT0);
  Post(Ev("x", "Agent Started"));
  EXPECT_EQ(client_.attempts.recv(), "x");
  EXPECT_EQ(Attempts(), Strings{});
  EXPECT_EQ(Logged(), Strings{"[INFO] created event x/1700000000 (Agent Started)\n"});
}

TEST_F(ReportEventsTest, FailedSendIsLoggedAndNotRepeated) {
  client_.Fail("x");
  client_.Fail("t1");
  Post(Ev("x", "Agent Started"));
  Post(Ev("t1", kDbError));
  Tick(kT0);
  Tick(kT0 + seconds(1));
  EXPECT_EQ(Attempts(), (Strings{"x", "t1"}));

  // A failed throttled send still counts as sent for the period.
  Post(Ev("t2", kDbError));
  Tick(kT0 + minutes(10));
  EXPECT_EQ(Attempts(), Strings{});
  const std::string warn =
      "[WARN] error sending event to API: HTTP Status Code: 503 Service Unavailable [sending 90 bytes]\n";
  EXPECT_EQ(Logged(), (Strings{warn, warn}));
}

TEST_F(ReportEventsTest, StopSendsPendingEventsWhateverTheirLastSend) {
  Post(Ev("a", kDbError));
  Tick(kT0);
  Post(Ev("b", kDbError));
  Post(Ev("other", "Other Throttled"));  // not registered: goes out at once
  EXPECT_EQ(AttemptsAfterStop(), (Strings{"a", "other", "b"}));
  EXPECT_TRUE(done_.closed());
}

TEST_F(ReportEventsTest, TicksAreStillHandledAfterTheEventsQueueEnds) {
  RegisterThrottle("Late Type");  // read when an event arrives
  Post(Ev("a", "Late Type"));
  events_.close();
  Tick(kT0);
  EXPECT_EQ(client_.attempts.recv(), "a");
  EXPECT_EQ(AttemptsAfterStop(), Strings{});
}

TEST(ReportEvents, WithoutDoneQueueReturnsWhenTicksEnd) {
  struct : apiclient::EventCreator {
    apiclient::Reply Create(apiclient::Event&) override { return {}; }
  } client;
  Chan<apiclient::Event> events(1);
  Chan<TimePoint> ticks(1);
  ticks.close();
  ReportEvents(client, events, ticks, hours(1), std::nullopt);
}

}  // namespace
}  // namespace lk::eventreporter
