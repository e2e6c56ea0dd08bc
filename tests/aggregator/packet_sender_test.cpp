// The paced datagram loop: the pacing decisions, driven step by step on a
// fake clock, and the loop around them.
#include "aggregator/packet_sender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "aggregator/fakes.h"
#include "aggregator/sender.h"

namespace lk::aggregator {
namespace {

using std::chrono::milliseconds;
using telemetry::Observation;
using telemetry::Sample;
using telemetry::Ts;
using testing::CaptureLogger;
using testing::DecodeMessage;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Event;
using testing::Events;
using testing::MakeSample;
using testing::RecordingClient;
using testing::Texts;

// A whole second, so a clock offset in milliseconds is also the position within the second that
// pacing depends on.
constexpr Ts kSecond = 1700000000;

// Calls the sender's handlers directly on the test's own thread, with no loop or timers involved.
// A test sets the clock with At, calls OnSample or OnPacingTick, and reads the result from Sent
// and Pending.
class PacketSenderTest : public ::testing::Test {
 protected:
  // Puts the clock `ms` milliseconds into kSecond (or a later second).
  void At(double ms, Ts second = kSecond) {
    // The offset is a double so that ticks can fall between milliseconds, as 29 + 14.9 does. The
    // time is set absolutely, so successive calls do not add up.
    clock_.Set(TimePoint(std::chrono::seconds(second)) +
               std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(ms)));
  }
  // A one-point sample of the current second whose point is named `tag`.
  static Sample Tagged(const std::string& tag, Ts ts = kSecond) {
    Sample s;
    s.Host = 3;
    s.Timestamp = ts;
    s.Points.Put({tag, 1, telemetry::kTypeLevel});
    return s;
  }
  // The point names of the datagrams written since the last call, in order.
  std::vector<std::string> Sent() {
    // Draining removes the events, so the next call sees only newer datagrams. Logged lines are
    // drained too and lost, which is why tests that check them read ev_ directly.
    std::vector<std::string> names;
    for (const std::string& w : Texts(ev_.Drain(), Event::kWrite)) {
      EXPECT_LE(w.size(), 508u);
      for (const Observation& o : DecodeMessage(w)) names.push_back(o.Name);
    }
    return names;
  }
  void Queue(int n, const std::string& prefix = "s") {
    // The samples are held only if the clock is inside the sending window of kSecond, so At has to
    // come first; after the window they would go out immediately.
    for (int i = 0; i < n; ++i) sender_.OnSample(Tagged(prefix + std::to_string(i)));
  }

  FakeClock clock_{TimePoint(std::chrono::seconds(kSecond))};
  // Declared before the logger, client and sender because those keep references to it or to each
  // other, and members are destroyed in reverse order.
  Events ev_;
  CaptureLogger log_{ev_};
  RecordingClient client_{ev_, true};
  PacketSender sender_{client_, &log_, "", clock_};
};

TEST_F(PacketSenderTest, PastSampleIsSentAtOnceAnyTimeInTheSecond) {
  // Covers both sides of the 725 ms limit, since a sample from an earlier second is not paced at
  // all and needs no tick.
  for (double ms : {0.0, 100.0, 724.0, 725.0, 999.0}) {
    At(ms);
    sender_.OnSample(Tagged("past", kSecond - 1));
    EXPECT_THAT(Sent(), ElementsAre("past")) << ms;
  }
  EXPECT_EQ(sender_.Pending(), 0u);
}

TEST_F(PacketSenderTest, CurrentSampleInsideTheWindowWaitsForAPacingTick) {
  At(10);
  sender_.OnSample(Tagged("now"));
  EXPECT_THAT(Sent(), ElementsAre());
  EXPECT_EQ(sender_.Pending(), 1u);
  At(29);  // up to 29 ms into the second ticks do nothing
  sender_.OnPacingTick();
  EXPECT_THAT(Sent(), ElementsAre());
  // The target here is only (30 - 29) / 725 * 100 = 0.14 points, but a tick that may send releases
  // at least one sample.
  At(30);
  sender_.OnPacingTick();
  EXPECT_THAT(Sent(), ElementsAre("now"));
}

TEST_F(PacketSenderTest, FutureSecondSampleIsHeldLikeACurrentOne) {
  At(100);
  sender_.OnSample(Tagged("next", kSecond + 1));
  EXPECT_EQ(sender_.Pending(), 1u);
}

TEST_F(PacketSenderTest, SampleAfterTheWindowFlushesPendingFirst) {
  At(100);
  Queue(3);
  // Past the window there is no tick to wait for. The held samples go first so that the late one
  // does not overtake them.
  At(800);
  sender_.OnSample(Tagged("late"));
  EXPECT_THAT(Sent(), ElementsAre("s0", "s1", "s2", "late"));
  EXPECT_EQ(sender_.Pending(), 0u);
}

TEST_F(PacketSenderTest, FirstTickAfterTheWindowFlushesAllInArrivalOrder) {
  At(100);
  Queue(8);
  // The target is (725 - 29) / 725 * 100 = 96 points, so the cap of 6 decides and two of the eight
  // samples stay held.
  At(725);  // not above 725 ms: a proportional release of at most the cap
  sender_.OnPacingTick();
  const std::vector<std::string> first = Sent();
  EXPECT_THAT(first, ElementsAre("s0", "s1", "s2", "s3", "s4", "s5"));
  At(754);
  sender_.OnPacingTick();
  EXPECT_THAT(Sent(), ElementsAre("s6", "s7"));
}

TEST_F(PacketSenderTest, FlushAllSendsEverythingWhateverTheBudget) {
  At(100);
  // Far more than the 6 points a paced tick may release, so a cap that still applied at 726 ms
  // would leave samples pending.
  Queue(40);
  At(726);
  sender_.OnPacingTick();
  EXPECT_EQ(Sent().size(), 40u);
  EXPECT_EQ(sender_.Pending(), 0u);
}

// Average 100 points per second: the cap is (300 + 25) / 50 = 6 points per tick.
TEST_F(PacketSenderTest, ReleaseFollowsTheElapsedPartOfTheWindowUpToTheCap) {
  At(50);
  Queue(20);  // 20 samples of one point each
  // Targets count from 29 ms into the second, and points already released are subtracted. In the
  // last row 108 / 725 * 100 = 14.9, less the 9 sent before, leaves 5.9, of which 5 go out.
  const struct {
    double ms;    // time of the tick
    size_t sent;  // samples it releases
  } ticks[] = {
      {29 + 14.9, 2},   // target 14.9 / 725 * 100 - 0 = 2, below the cap
      {29 + 14.9, 1},   // target 2 - 2 = 0: still one sample per tick
      {29 + 75.0, 6},   // target 10.3 - 3 = 7, capped at 6
      {29 + 108.0, 5},  // target 14.9 - 9 = 5, below the cap
  };
  size_t total = 0;
  for (const auto& t : ticks) {
    At(t.ms);
    sender_.OnPacingTick();
    const size_t n = Sent().size();
    total += n;
    EXPECT_EQ(n, t.sent) << "tick at " << t.ms << " ms";
  }
  // The ticks release 2 + 1 + 6 + 5 = 14, so 6 remain.
  EXPECT_EQ(sender_.Pending(), 20u - total);
}

TEST_F(PacketSenderTest, AverageFollowsTheQueuedPoints) {
  At(100);
  Queue(10);  // 10 points queued
  At(800);
  sender_.OnSample(Tagged("late"));
  // The late sample triggers the update: the queued 10 points get weight 1 and the starting
  // average of 100 gets weight 14, so 1410 / 15 = 94. The late sample's own point is not counted.
  EXPECT_DOUBLE_EQ(sender_.Average(), (10 + 14 * 100.0) / 15);  // 94
  // The queued points restart from 0: a second late sample leaves the average.
  sender_.OnSample(Tagged("later"));
  EXPECT_DOUBLE_EQ(sender_.Average(), 94.0);
  EXPECT_EQ(Sent().size(), 12u);
}

TEST_F(PacketSenderTest, QueuedPointsIncludeTheSelfMetric) {
  // Shares client_ and ev_ with the fixture's sender_, which stays idle, so Sent() returns only
  // what this sender wrote.
  PacketSender named(client_, &log_, "lk-es-metrics", clock_);
  At(100);
  named.OnSample(MakeSample(3, kSecond, 3));  // 3 points + the self-metric
  At(800);
  named.OnSample(Tagged("late"));
  EXPECT_DOUBLE_EQ(named.Average(), (4 + 14 * 100.0) / 15);
  const std::vector<std::string> names = Sent();
  // 3 points and a self-metric from the first sample, then the late point and its own self-metric.
  // The self-metric follows the points of its sample, hence index 3, and its name has the dashes
  // turned into underscores.
  EXPECT_EQ(names.size(), 6u);
  EXPECT_EQ(names[3], "agents.lk_es_metrics.metrics_sent.count");
}

TEST_F(PacketSenderTest, EmptySampleIsDropped) {
  At(100);
  // An empty sample is tried on both paths, the one that holds samples and the one that sends at
  // once.
  sender_.OnSample(MakeSample(3, kSecond, 0));
  sender_.OnSample(MakeSample(3, kSecond - 1, 0));
  EXPECT_EQ(sender_.Pending(), 0u);
  EXPECT_THAT(Sent(), ElementsAre());
}

TEST_F(PacketSenderTest, DatagramsNeverExceed508Bytes) {
  At(100);
  // An entry takes 10 + 51 + 1 to 3 bytes, so at most 7 fit in the 492 bytes after the header and
  // the sample has to be split over at least 33 datagrams.
  sender_.OnSample(
      MakeSample(3, kSecond - 1, 230, "es.status.node.indices.search.query_time_in_millis."));
  EXPECT_EQ(Sent().size(), 230u);  // Sent() checks every datagram's size
}

TEST_F(PacketSenderTest, FinishFlushesBeforeTheExitingLine) {
  At(100);
  Queue(2);
  sender_.Finish();
  const std::vector<Event> evs = ev_.Drain();
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].kind, Event::kWrite);
  EXPECT_EQ(evs[1].kind, Event::kWrite);
  // Two datagrams of 16 + 10 + 2 = 28 bytes make 56; held samples are not merged into one
  // datagram.
  EXPECT_EQ(evs[2].text,
            "sendBinaryToAggregatorPacket(rec) (exiting): cntMetrics=2  cntBytes=56  cntWrites=2  "
            "cntWriteErrors=0 (last error: <nil>)");
}

TEST_F(PacketSenderTest, StatisticsLineResetsTheCounters) {
  At(100);
  sender_.OnSample(Tagged("a", kSecond - 1));
  sender_.OnStatistics();
  // The second call, with nothing sent in between, shows the restart from zero.
  sender_.OnStatistics();
  EXPECT_THAT(
      Texts(ev_.Drain(), Event::kLine),
      ElementsAre("sendBinaryToAggregatorPacket(rec): cntMetrics=1  cntBytes=27  cntWrites=1  "
                  "cntWriteErrors=0 (last error: <nil>)",
                  "sendBinaryToAggregatorPacket(rec): cntMetrics=0  cntBytes=0  cntWrites=0  "
                  "cntWriteErrors=0 (last error: <nil>)"));
}

// ---- the loop -------------------------------------------------------------------

class PacketLoopTest : public ::testing::Test {
 protected:
  // Runs the real loop on its own thread and returns once the initial delay has passed, 129 ms
  // into kSecond. From then on the test keeps in step through ev_.Next() and
  // clock_.WaitForTimers().
  void Start() {
    thread_ =
        std::thread([this] { sendBinaryToAggregatorPacket(metrics_, &log_, client_, "", clock_); });
    testing::PassInitialDelay(clock_);
  }
  void TearDown() override {
    // Closing the queue ends the loop, and the join must follow because destroying a joinable
    // std::thread terminates the process. Tests that closed or joined already come through here
    // too, hence the joinable check.
    metrics_.close();
    if (thread_.joinable()) thread_.join();
  }
  // Names in the next written datagram.
  std::vector<std::string> NextWrite() {
    // Blocks until the loop has produced an event, so a missing datagram shows up as a hang and an
    // unexpected line as a failed kind check.
    Event e = ev_.Next();
    EXPECT_EQ(e.kind, Event::kWrite) << e.text;
    std::vector<std::string> names;
    for (const Observation& o : DecodeMessage(e.text)) names.push_back(o.Name);
    return names;
  }

  // 100 ms into a second.
  FakeClock clock_{TimePoint(std::chrono::seconds(kSecond)) + milliseconds(100)};
  Events ev_;
  CaptureLogger log_{ev_};
  RecordingClient client_{ev_, true};
  Chan<Sample> metrics_{8};
  std::thread thread_;
};

TEST_F(PacketLoopTest, HeldSampleGoesOutWhenTheQueueCloses) {
  Start();
  Sample now = MakeSample(3, kSecond, 1, "now");
  metrics_.send(std::move(now));
  metrics_.send(MakeSample(3, kSecond - 1, 1, "past"));
  // The past sample overtakes the held one.
  EXPECT_THAT(NextWrite(), ElementsAre("past0"));
  metrics_.close();
  EXPECT_THAT(NextWrite(), ElementsAre("now0"));
  const Event line = ev_.Next();
  // 61 bytes are 16 + 10 + 5 for past0 and 16 + 10 + 4 for now0.
  EXPECT_EQ(line.text,
            "sendBinaryToAggregatorPacket(rec) (exiting): cntMetrics=2  cntBytes=61  cntWrites=2  "
            "cntWriteErrors=0 (last error: <nil>)");
  // The exiting line does not prove that the loop has returned, so the timers are counted only
  // after the join.
  thread_.join();
  EXPECT_EQ(clock_.Timers(), 0u);  // both timers stopped
}

TEST_F(PacketLoopTest, PacingTickIsArmedOnlyWhileASampleIsHeld) {
  Start();
  EXPECT_EQ(clock_.Timers(), 1u);  // statistics only: nothing to pace
  metrics_.send(MakeSample(3, kSecond, 1, "held"));
  // Also proves that the loop has taken the sample. Advancing earlier could move the clock before
  // the tick is armed.
  clock_.WaitForTimers(2);  // the next pacing tick
  clock_.Advance(kPacingPeriod);
  EXPECT_THAT(NextWrite(), ElementsAre("held0"));
  EXPECT_EQ(clock_.Timers(), 1u);
}

TEST_F(PacketLoopTest, SleepsThroughTheDoNothingTickAtTheStartOfASecond) {
  Start();
  // The pacing phase, from the tick that releases a first held sample.
  metrics_.send(MakeSample(3, kSecond, 1, "probe"));
  clock_.WaitForTimers(2);
  // The statistics timer is up to 600 seconds away, so the earliest firing is the pacing tick.
  const TimePoint first = *clock_.NextFiring();
  clock_.Set(first);
  EXPECT_THAT(NextWrite(), ElementsAre("probe0"));

  // A later tick in the first 29 ms of its second can release nothing.
  const auto within = [](TimePoint t) { return t - std::chrono::floor<std::chrono::seconds>(t); };
  // Steps by whole periods to the tick that lies above 0 and at most one period into its second. A
  // tick at exactly 0 is passed over because the one after it, a full period in, would still be
  // idle.
  TimePoint idle = first;
  while (within(idle) > kPacingPeriod || within(idle) == Duration::zero()) idle += kPacingPeriod;
  const auto second = std::chrono::floor<std::chrono::seconds>(idle);
  // No pacing timer is armed now, so the jump sets off no tick, and the sample's timestamp matches
  // the clock's new second.
  clock_.Set(second);
  metrics_.send(MakeSample(3, static_cast<Ts>(second.time_since_epoch().count()), 1, "held"));
  clock_.WaitForTimers(2);
  EXPECT_EQ(clock_.NextFiring(), idle + kPacingPeriod) << "the loop waits past the idle tick";
  clock_.Set(idle + kPacingPeriod);
  EXPECT_THAT(NextWrite(), ElementsAre("held0"));
}

TEST_F(PacketLoopTest, SideWorkSamplesArePacedLikeQueuedOnes) {
  Chan<Sample> side(4);
  int closedSeen = 0;
  thread_ = std::thread([&] {
    sendBinaryToAggregatorPacket(metrics_, &log_, client_, "", clock_, testing::SideQueue(side, closedSeen));
  });
  testing::PassInitialDelay(clock_);
  // Whichever queue the loop reads first, the past sample is written first, because the side
  // sample has to wait for a tick.
  side.send(MakeSample(3, kSecond, 1, "side"));
  metrics_.send(MakeSample(3, kSecond - 1, 1, "past"));
  EXPECT_THAT(NextWrite(), ElementsAre("past0")) << "the side sample is held, the past one is not";
  clock_.WaitForTimers(2);
  clock_.Advance(kPacingPeriod);
  EXPECT_THAT(NextWrite(), ElementsAre("side0"));

  side.close();  // the closed side queue disables its case; the loop goes on
  // A datagram after the close shows that the loop is still serving its main queue.
  metrics_.send(MakeSample(3, kSecond - 1, 1, "after"));
  EXPECT_THAT(NextWrite(), ElementsAre("after0"));
  metrics_.close();
  // closedSeen is a plain int written by the loop's thread, so it may be read only after the join.
  thread_.join();
  EXPECT_EQ(closedSeen, 1);
}

TEST_F(PacketLoopTest, StatisticsAfter600SecondsThenCountersRestart) {
  Start();
  metrics_.send(MakeSample(3, kSecond - 1, 2, "a"));
  EXPECT_THAT(NextWrite(), ElementsAre("a0", "a1"));
  // No sample is held, so only the statistics timer can fire and the next event must be its line.
  // The 40 bytes are 16 + 2 * 12.
  clock_.Advance(std::chrono::seconds(600));
  const Event line = ev_.Next();
  EXPECT_EQ(
      line.text,
      "sendBinaryToAggregatorPacket(rec): cntMetrics=2  cntBytes=40  cntWrites=1  cntWriteErrors=0 "
      "(last error: <nil>)");
  metrics_.send(MakeSample(3, kSecond - 1, 1, "b"));
  EXPECT_THAT(NextWrite(), ElementsAre("b0"));
  metrics_.close();
  EXPECT_EQ(ev_.Next().text,
            "sendBinaryToAggregatorPacket(rec) (exiting): cntMetrics=1  cntBytes=28  cntWrites=1  "
            "cntWriteErrors=0 (last error: <nil>)");
}

TEST(PacketLoop, BinarySenderOverTheCaptureClientPutsTheToken) {
  FakeClock clock{TimePoint(std::chrono::seconds(kSecond))};
  Chan<Sample> metrics(2);
  Chan<int> exited(1);
  metrics.send(MakeSample(3, kSecond - 1, 1, "x"));
  // Closed before the loop starts: the buffered sample must still be delivered before the loop
  // sees the end of the queue.
  metrics.close();
  std::thread t(
      [&] { SendBinaryToAggregator(metrics, exited, "STA_test_dummy", "", nullptr, clock); });
  testing::PassInitialDelay(clock);
  // Waits for the sender to report its exit, so the captured output is complete when it is read.
  EXPECT_EQ(exited.recv(), 1);
  t.join();
  const std::string captured = TestDummyOutput();
  // 16 + 10 + 2 = 28 bytes for x0. Only those are decoded below, because a trailing newline would
  // contradict the length in the header.
  ASSERT_EQ(captured.size(), 28u + 1);  // one message, then the capture's newline
  const std::vector<Observation> obs = DecodeMessage(captured.substr(0, 28));
  ASSERT_EQ(obs.size(), 1u);
  EXPECT_EQ(obs[0].Name, "x0");
}

}  // namespace
}  // namespace lk::aggregator
