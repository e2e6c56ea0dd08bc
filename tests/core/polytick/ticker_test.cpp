#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/polytick/polytick.h"

namespace lk::polytick {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using Details = std::map<std::string, int64_t>;

constexpr int64_t kBase = 1700000040;  // a whole minute
const TimePoint kStart(seconds(kBase) + milliseconds(300));
constexpr char kProbe[] = "~probe";

TimePoint At(int64_t s) { return TimePoint(seconds(kBase + s)); }

// Seconds after kBase of a tick, or -1 when there is none.
double Sec(std::optional<TimePoint> t) {
  if (!t) return -1;
  return std::chrono::duration<double>(t->time_since_epoch() - seconds(kBase)).count();
}

// The tick waiting in `c`, if any.
std::optional<TimePoint> Take(const Chan<TimePoint>& c) {
  TimePoint t;
  if (c.try_recv(t) == RecvStatus::value) return t;
  return std::nullopt;
}

// Reads `c` until it is closed; returns how many ticks were still queued.
int Drain(const Chan<TimePoint>& c) {
  int n = 0;
  while (c.recv()) ++n;
  return n;
}

// A ticker of one second on whole seconds over a fake clock starting at
// kStart, with a probe subscription that tells the test when a tick has been
// delivered.
class Harness {
 public:
  Harness() : ticker(New(seconds(1), seconds(1), clock)), probe(ticker->Subscribe(kProbe)), probeC(probe->C()) {}
  ~Harness() { ticker->Stop(); }

  // Moves the clock to the next tick (the first is the whole second after
  // kStart, At(1)) and returns its time once every subscription has had it.
  double Tick() {
    if (ticks_++ == 0) {
      clock.WaitForTimers(1);  // the alignment wait has begun
      clock.Advance(milliseconds(700));
    } else {
      clock.Advance(seconds(1));
    }
    const std::optional<TimePoint> t = probeC.recv();
    EXPECT_TRUE(t.has_value());
    // The delivery pass holds the ticker's mutex until it has visited every
    // subscription, so taking the mutex waits for the pass to end.
    ticker->Dropped();
    return Sec(t);
  }

  FakeClock clock{kStart};
  std::shared_ptr<Ticker> ticker;
  std::shared_ptr<Subscriber> probe;
  Chan<TimePoint> probeC;

 private:
  int ticks_ = 0;
};

TEST(Ticker, RejectsAPeriodOfZeroOrLess) {
  FakeClock clock(kStart);
  EXPECT_THROW(New(Duration::zero(), seconds(1), clock), std::invalid_argument);
  EXPECT_THROW(New(seconds(-1), seconds(1), clock), std::invalid_argument);
}

TEST(Ticker, TicksFallOnWholeSeconds) {
  Harness h;
  EXPECT_EQ(h.Tick(), 1);  // the next whole second after creation, stamped with the current time
  for (int i = 2; i <= 5; ++i) EXPECT_EQ(h.Tick(), i);  // the timer's own times
  h.clock.Advance(milliseconds(1500));  // the clock is past the timer's time when it is delivered
  EXPECT_EQ(Sec(h.probeC.recv()), 6);
  h.clock.Advance(milliseconds(500));
  EXPECT_EQ(Sec(h.probeC.recv()), 7);
}

// A clock whose readings run `lag` (2 ms) behind its timers, as a real one
// does when the thread that runs a firing wakes after the firing's time.
class LateClock : public FakeClock {
 public:
  using FakeClock::FakeClock;
  TimePoint Now() override { return FakeClock::Now() + lag; }
  Duration lag = milliseconds(2);
};

TEST(Ticker, TicksStayOnTheWholeSecondWhenTheAlignmentEndsLate) {
  LateClock clock(kStart);
  auto ticker = New(seconds(1), seconds(1), clock);
  auto c = ticker->Subscribe("a")->C();
  clock.WaitForTimers(1);
  clock.Advance(milliseconds(700));
  EXPECT_EQ(Sec(c.recv()), 1.002);  // the first tick is stamped with the reading
  for (int i = 2; i <= 4; ++i) {
    clock.Advance(seconds(1));
    EXPECT_EQ(Sec(c.recv()), i);  // the timer runs on the aligned phase, not on the late reading
  }
  ticker->Stop();
}

// An alignment that ends a period or more late (a virtual machine paused in
// the first second): the periodic ticks start at the first whole second after
// the late reading, so the immediate tick is not followed at once by one for
// a whole second already past, and nothing is booked as lost.
TEST(Ticker, AnAlignmentEndingAPeriodLateLosesNoTick) {
  LateClock clock(kStart);
  auto ticker = New(seconds(1), seconds(1), clock);
  auto c = ticker->Subscribe("a")->C();
  clock.WaitForTimers(1);
  clock.lag = milliseconds(1500);
  clock.Set(At(1));  // the alignment fires at 1 and reads 2.5
  clock.Set(At(2));  // 2 has passed by that reading: no tick for it
  EXPECT_EQ(ticker->Dropped(), 0);
  EXPECT_EQ(Sec(Take(c)), 2.5);  // the immediate tick
  clock.Set(At(3));
  EXPECT_EQ(Sec(c.recv()), 3);
  EXPECT_EQ(ticker->Dropped(), 0);
  ticker->Stop();
}

TEST(Ticker, NegativeOffsetTicksOnePeriodAfterCreation) {
  FakeClock clock(kStart);
  auto ticker = New(seconds(1), nanoseconds(-1), clock);
  auto s = ticker->Subscribe("a");
  auto c = s->C();
  clock.WaitForTimers(1);
  clock.Advance(seconds(1));
  EXPECT_EQ(Sec(c.recv()), 1.3);  // no alignment and no immediate tick
  ticker->Stop();
}

TEST(Ticker, SubscriptionWithoutCReceivesAndLosesNothing) {
  Harness h;
  auto idle = h.ticker->Subscribe("idle");
  for (int i = 0; i < 3; ++i) h.Tick();
  EXPECT_EQ(h.ticker->Dropped(), 0);
  EXPECT_EQ(h.ticker->DroppedDetails().at("idle"), 0);
  auto c = idle->C();
  EXPECT_EQ(Sec(Take(c)), -1);
  h.Tick();
  EXPECT_EQ(Sec(Take(c)), 4);  // started by C
}

TEST(Ticker, SkippedTickIsLostAndTheNewerOneKept) {
  Harness h;
  auto slow = h.ticker->Subscribe("slow");
  auto c = slow->C();
  h.Tick();
  h.Tick();
  EXPECT_EQ(Sec(Take(c)), 2);
  EXPECT_EQ(Sec(Take(c)), -1);
  EXPECT_EQ(h.ticker->Dropped(), 1);
  EXPECT_EQ(h.ticker->DroppedDetails(), (Details{{"slow", 1}, {"ticker", 1}, {kProbe, 0}}));
  h.Tick();
  EXPECT_EQ(Sec(Take(c)), 3);
  EXPECT_EQ(h.ticker->Dropped(), 1);
}

// A subscriber waiting with a skip test (as the periodic tasks wait for the
// ticks they act on) has a tick it refuses taken at delivery: it is not
// woken for it and loses nothing. A busy subscriber cannot refuse: its tick
// waits and is lost when the next one comes. A tick the test accepts is
// delivered.
TEST(Ticker, ATickTheSubscriberSkipsIsTakenAtDelivery) {
  const struct {
    const char* name;
    bool waiting;       // receives with the skip test from the start
    bool refuseFirst;   // the skip test refuses the tick of second 1
    std::vector<double> want;  // the ticks the subscriber gets, of 1 and 2
    int64_t wantDropped;
  } cases[] = {
      {"waiting, the test refuses", true, true, {2}, 0},
      {"waiting, the test accepts", true, false, {1, 2}, 0},
      {"busy", false, true, {2}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto sub = h.ticker->Subscribe("sub");
    Chan<TimePoint> ticks = sub->C();
    // A refusal made on the receiver's own thread means it was woken.
    static thread_local bool onReceiver = false;
    std::atomic<bool> wokenToRefuse{false};
    std::thread receiver;
    const Chan<TimePoint>::Skip skip = [&](const TimePoint& t) {
      const bool refuse = c.refuseFirst && Sec(t) == 1;
      if (refuse && onReceiver) wokenToRefuse = true;
      return refuse;
    };
    Chan<TimePoint> got(4);
    auto receive = [&] {
      receiver = std::thread([&] {
        onReceiver = true;
        while (std::optional<TimePoint> t = ticks.recv_skipping(skip)) got.send(*t);
        got.close();
      });
    };
    auto untilWaiting = [&] {
      while (!ticks.waits_with_skip()) std::this_thread::yield();
    };
    std::vector<double> seen;
    if (c.waiting) {
      receive();
      untilWaiting();
    }
    h.Tick();
    if (c.waiting) {
      // A tick the subscriber takes is handed on before it waits again.
      if (!c.refuseFirst) seen.push_back(Sec(got.recv()));
      untilWaiting();
    }
    h.Tick();
    const int64_t dropped = h.ticker->DroppedDetails()["sub"];
    if (!c.waiting) receive();
    sub->Unsubscribe();
    receiver.join();
    while (std::optional<TimePoint> t = got.recv()) seen.push_back(Sec(t));
    EXPECT_EQ(seen, c.want);
    EXPECT_EQ(dropped, c.wantDropped);
    EXPECT_EQ(h.ticker->Dropped(), c.wantDropped);
    EXPECT_FALSE(wokenToRefuse);
  }
}

TEST(Ticker, SameNameReplacesTheSubscription) {
  Harness h;
  auto old = h.ticker->Subscribe("task");
  auto oldC = old->C();
  h.Tick();
  h.Tick();  // old loses one

  auto fresh = h.ticker->Subscribe("task");
  EXPECT_EQ(Sec(oldC.recv()), 2);  // a queued tick is still read, then the queue ends
  EXPECT_FALSE(oldC.recv().has_value());
  EXPECT_EQ(h.ticker->DroppedDetails().at("task"), 1);  // carried over

  auto freshC = fresh->C();
  h.Tick();
  EXPECT_EQ(Sec(Take(freshC)), 3);
  old->Unsubscribe();  // leaves the new one alone
  EXPECT_TRUE(h.ticker->IsSubscribed("task"));
  h.Tick();
  EXPECT_EQ(Sec(Take(freshC)), 4);
  fresh->Unsubscribe();
  EXPECT_FALSE(h.ticker->IsSubscribed("task"));
  EXPECT_TRUE(freshC.closed());
  EXPECT_EQ(h.ticker->Dropped(), 1);
}

TEST(Ticker, DroppedDetailsAlwaysHasTheTotal) {
  {
    FakeClock clock(kStart);
    auto ticker = New(seconds(1), seconds(1), clock);
    EXPECT_EQ(ticker->DroppedDetails(), (Details{{"ticker", 0}}));
    ticker->Stop();
  }
  // The total wins over a subscription named "ticker".
  Harness h;
  auto a = h.ticker->Subscribe("ticker");
  auto b = h.ticker->Subscribe("b");
  a->C();
  b->C();
  h.Tick();
  h.Tick();
  EXPECT_EQ(h.ticker->DroppedDetails(), (Details{{"b", 1}, {"ticker", 2}, {kProbe, 0}}));
}

TEST(Ticker, StopWithoutSubscriptionsFinishesAtOnce) {
  FakeClock clock(kStart);
  auto ticker = New(seconds(1), seconds(1), clock);
  EXPECT_FALSE(ticker->Stopped());
  EXPECT_FALSE(ticker->StopCh().closed());
  ticker->Stop();
  EXPECT_TRUE(ticker->Stopped());
  EXPECT_TRUE(ticker->StopCh().closed());
  EXPECT_TRUE(ticker->FinishCh().closed());

  const std::string before = ticker->String();
  ticker->Stop();  // no further effect
  EXPECT_EQ(ticker->String(), before);
  EXPECT_EQ(before, "polytick.ticker{subscribers:{}, stopChClosed:true, finishChClosed:true, dropped:0}");
}

TEST(Ticker, StopEndsEveryQueueAndFinishesWithTheLastUnsubscribe) {
  Harness h;
  auto started = h.ticker->Subscribe("started");
  auto startedC = started->C();
  auto idle = h.ticker->Subscribe("idle");
  auto dry = h.ticker->DrySubscribe("dry");
  EXPECT_TRUE(dry->C().closed());
  h.Tick();

  h.ticker->Stop();
  EXPECT_TRUE(h.ticker->StopCh().closed());
  EXPECT_FALSE(h.ticker->FinishCh().closed());
  EXPECT_EQ(Drain(startedC), 1);  // the queued tick, then the end
  EXPECT_EQ(Drain(idle->C()), 0);
  EXPECT_EQ(Drain(h.probeC), 0);

  auto late = h.ticker->Subscribe("late");  // after Stop: closed from the start
  EXPECT_TRUE(late->C().closed());

  for (auto& s : {started, idle, h.probe, late}) {
    s->Unsubscribe();
    EXPECT_FALSE(h.ticker->FinishCh().closed()) << s->Name();  // the dry subscription holds it open
  }
  dry->Unsubscribe();
  EXPECT_TRUE(h.ticker->FinishCh().closed());
}

TEST(Ticker, StopDuringTheAlignmentSkipsTicking) {
  FakeClock clock(kStart);
  auto ticker = New(seconds(1), seconds(1), clock);
  auto s = ticker->Subscribe("a");
  auto c = s->C();
  clock.WaitForTimers(1);
  ticker->Stop();
  EXPECT_EQ(clock.Timers(), 0u);  // the alignment wait is cancelled
  EXPECT_FALSE(c.recv().has_value());
  clock.Advance(seconds(5));
  EXPECT_EQ(clock.Timers(), 0u);
  s->Unsubscribe();
  EXPECT_TRUE(ticker->FinishCh().closed());
}

TEST(Ticker, SetPeriodSchedulesDeliveries) {
  struct Case {
    int64_t period;
    int64_t offset;
    int ticks;
    std::vector<int> want;  // ticks (counted from the call) that reach the subscriber
  };
  const Case cases[] = {
      {60, 0, 121, {60, 120}},
      {3, 1, 8, {2, 5, 8}},
      {3, 5, 7, {1, 4, 7}},   // offset beyond the period: from the next tick
      {3, -1, 7, {1, 4, 7}},  // negative offset: likewise
      {1, 0, 3, {1, 2, 3}},
      {0, 0, 5, {}},          // period 0: nothing
      {-5, 0, 5, {}},
  };
  for (const Case& c : cases) {
    Harness h;
    auto s = h.ticker->Subscribe("s");
    auto ch = s->C();
    s->SetPeriod(c.period, c.offset);
    std::vector<int> got;
    for (int i = 1; i <= c.ticks; ++i) {
      h.Tick();
      if (Take(ch)) got.push_back(i);
    }
    EXPECT_EQ(got, c.want) << c.period << "/" << c.offset;
    EXPECT_EQ(h.ticker->Dropped(), 0);
  }
}

TEST(Ticker, SetPeriodTakesOutAWaitingTickWhenThePeriodChanges) {
  struct Case {
    int64_t period;
    int64_t offset;
    bool keepsWaitingTick;
    int ticks;
    std::vector<int> want;
  };
  const Case cases[] = {
      {1, 0, true, 3, {1, 2, 3}},  // unchanged period
      {3, 0, false, 5, {2, 5}},    // the tick taken out counts as one of the three
      {3, 2, false, 4, {1, 4}},    // nothing left to skip
      {0, 0, false, 4, {}},
  };
  for (const Case& c : cases) {
    Harness h;
    auto s = h.ticker->Subscribe("s");
    auto ch = s->C();
    h.Tick();  // waits unconsumed
    s->SetPeriod(c.period, c.offset);
    EXPECT_EQ(Take(ch).has_value(), c.keepsWaitingTick) << c.period << "/" << c.offset;
    std::vector<int> got;
    for (int i = 1; i <= c.ticks; ++i) {
      h.Tick();
      if (Take(ch)) got.push_back(i);
    }
    EXPECT_EQ(got, c.want) << c.period << "/" << c.offset;
    EXPECT_EQ(h.ticker->Dropped(), 0);
  }
}

TEST(Ticker, LostTickLimitNukes) {
  struct Case {
    int pct;
    int consumeEvery;  // the subscriber reads after every n-th tick; 0: never
    int nukedAt;       // 0: never within `ticks`
    int64_t droppedAtNuke;
    int ticks;
  };
  const Case cases[] = {
      {51, 2, 32, 16, 32},  // 1010...: 50% once 32 attempts are recorded
      {50, 2, 0, 0, 70},    // 50% is not below 50
      {51, 3, 47, 31, 47},  // two lost ticks in a row are recorded once: 1,0 per three ticks
      {100, 0, 0, 0, 40},   // a stuck subscriber records one loss only
      {100, 1, 0, 0, 40},   // nothing lost
      {0, 2, 0, 0, 40},     // limit off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pct << "% every " << c.consumeEvery);
    Harness h;
    auto s = h.ticker->Subscribe("s");
    auto ch = s->C();
    s->NukeOnDroppedRate(c.pct);
    for (int i = 1; i <= c.ticks; ++i) {
      h.Tick();
      const bool nuked = c.nukedAt != 0 && i >= c.nukedAt;
      ASSERT_EQ(s->NukedByDroppedRate(), nuked) << "tick " << i;
      if (nuked) {
        EXPECT_FALSE(ch.recv().has_value());  // the lost tick was taken out, nothing delivered
        EXPECT_EQ(h.ticker->DroppedDetails().at("s"), c.droppedAtNuke);
        EXPECT_TRUE(h.ticker->IsSubscribed("s"));
        break;
      }
      if (c.consumeEvery != 0 && i % c.consumeEvery == 0) Take(ch);
    }
  }
}

TEST(Ticker, LostTickLimitCanBeTurnedOff) {
  Harness h;
  auto s = h.ticker->Subscribe("s");
  auto ch = s->C();
  s->NukeOnDroppedRate(51);
  s->NukeOnDroppedRate(0);
  for (int i = 1; i <= 40; ++i) {
    h.Tick();
    if (i % 2 == 0) Take(ch);
  }
  EXPECT_FALSE(s->NukedByDroppedRate());
  EXPECT_FALSE(ch.closed());
}

TEST(Ticker, NukeClosesTheQueueAndKeepsTheName) {
  Harness h;
  auto s = h.ticker->Subscribe("s");
  auto ch = s->C();
  h.Tick();
  s->Nuke();
  EXPECT_EQ(Sec(ch.recv()), 1);
  EXPECT_FALSE(ch.recv().has_value());
  EXPECT_FALSE(s->NukedByDroppedRate());
  EXPECT_TRUE(h.ticker->IsSubscribed("s"));
  h.Tick();
  EXPECT_EQ(h.ticker->Dropped(), 0);
  s->Unsubscribe();
  EXPECT_FALSE(h.ticker->IsSubscribed("s"));
}

TEST(Ticker, TextForm) {
  Harness h;
  auto b = h.ticker->Subscribe("b");
  auto bc = b->C();
  auto a = h.ticker->Subscribe("a");
  auto ac = a->C();
  auto dry = h.ticker->DrySubscribe("a!");
  // Sorted by the whole item: "a!(" comes before "a(".
  EXPECT_EQ(h.ticker->String(),
            "polytick.ticker{subscribers:{a!(chClosed:true),a(chClosed:false),b(chClosed:false),"
            "~probe(chClosed:false)}, stopChClosed:false, finishChClosed:false, dropped:0}");
  h.Tick();
  h.Tick();  // a and b lose one each

  h.ticker->Stop();
  for (const auto& c : {ac, bc, h.probeC}) Drain(c);  // the ticking task has closed every queue
  EXPECT_EQ(h.ticker->String(),
            "polytick.ticker{subscribers:{a!(chClosed:true),a(chClosed:true),b(chClosed:true),"
            "~probe(chClosed:true)}, stopChClosed:true, finishChClosed:false, dropped:2}");
  for (auto& s : {a, b, dry, h.probe}) s->Unsubscribe();
  EXPECT_EQ(h.ticker->String(),
            "polytick.ticker{subscribers:{}, stopChClosed:true, finishChClosed:true, dropped:2}");
}

TEST(Ticker, WithContextStopsWhenTheSignalCloses) {
  FakeClock clock(kStart);
  auto ticker = New(seconds(1), seconds(1), clock);
  Signal cancel;
  EXPECT_EQ(ticker->WithContext(cancel), ticker);
  auto s = ticker->Subscribe("a");
  auto c = s->C();
  cancel.close();
  EXPECT_FALSE(ticker->StopCh().recv().has_value());  // returns once Stop has closed it
  EXPECT_TRUE(ticker->Stopped());
  EXPECT_FALSE(c.recv().has_value());
  s->Unsubscribe();
  EXPECT_TRUE(ticker->FinishCh().closed());
  ticker->Stop();
}

// Consumers reading their queues, another thread subscribing, replacing and
// unsubscribing, and the clock moving, all at once; run under ThreadSanitizer.
TEST(TickerContention, ConsumersAndChurnWhileTheClockMoves) {
  constexpr int kConsumers = 4;
  constexpr int kTicks = 200;
  FakeClock clock(kStart);
  auto ticker = New(seconds(1), seconds(1), clock);

  struct Result {
    std::vector<TimePoint> got;
    int64_t dropped = 0;
  };
  std::vector<Result> results(kConsumers);
  std::vector<std::thread> consumers;
  for (int i = 0; i < kConsumers; ++i) {
    auto s = ticker->Subscribe("consumer" + std::to_string(i));
    consumers.emplace_back([s, ch = s->C(), &ticker, &r = results[i]] {
      while (auto t = ch.recv()) r.got.push_back(*t);
      r.dropped = ticker->DroppedDetails().at(s->Name());
      s->Unsubscribe();
    });
  }

  std::atomic<bool> churning{true};
  std::thread churn([&] {
    std::vector<std::shared_ptr<Subscriber>> kept;
    for (int n = 0; churning.load(); ++n) {
      auto s = ticker->Subscribe(n % 2 ? "churn" : "churn" + std::to_string(n % 7));
      auto ch = s->C();
      Take(ch);
      s->SetPeriod(n % 3 + 1, 0);
      if (n % 5 == 0) s->NukeOnDroppedRate(50);
      ticker->IsSubscribed("churn");
      ticker->DroppedDetails();
      ticker->String();
      if (n % 4 == 0) {
        kept.push_back(s);
      } else {
        s->Unsubscribe();
      }
      if (kept.size() > 10) {
        kept.front()->Unsubscribe();
        kept.erase(kept.begin());
      }
    }
    for (auto& s : kept) s->Unsubscribe();
  });

  // Let the first tick reach every consumer, then run the clock.
  auto probe = ticker->Subscribe(kProbe);
  auto probeC = probe->C();
  clock.WaitForTimers(1);
  clock.Advance(milliseconds(700));
  ASSERT_TRUE(probeC.recv().has_value());
  probe->Unsubscribe();
  for (int i = 0; i < kTicks; ++i) {
    clock.Advance(seconds(1));
    std::this_thread::yield();
  }

  ticker->Stop();
  churning = false;
  churn.join();
  for (auto& t : consumers) t.join();
  ASSERT_TRUE(ticker->FinishCh().closed());  // every subscription is gone

  for (const Result& r : results) {
    ASSERT_FALSE(r.got.empty());
    EXPECT_LE(static_cast<int64_t>(r.got.size()) + r.dropped, kTicks + 1);  // one per delivery at most
    for (size_t i = 0; i < r.got.size(); ++i) {
      EXPECT_EQ(r.got[i].time_since_epoch() % seconds(1), Duration::zero());
      EXPECT_LE(r.got[i], At(kTicks + 1));
      if (i > 0) {
        EXPECT_LT(r.got[i - 1], r.got[i]);
      }
    }
  }
  const int64_t dropped = ticker->Dropped();
  EXPECT_EQ(ticker->DroppedDetails(), (Details{{"ticker", dropped}}));
  EXPECT_EQ(ticker->String(), "polytick.ticker{subscribers:{}, stopChClosed:true, finishChClosed:true, dropped:" +
                                  std::to_string(dropped) + "}");
}

}  // namespace
}  // namespace lk::polytick
