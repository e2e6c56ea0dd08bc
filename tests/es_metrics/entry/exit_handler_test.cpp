/*
 * Runs the handler from MakeExitHandler on real queues and a ticker, with threads or preloaded
 * signals in place of the sender, the periodic tasks and the connection search. The handler closes
 * the metrics queue, stops the ticker and asks the search to end, and it waits for senderExited,
 * the ticker's subscribers and connectFinished. A test has to release these waits or the handler
 * does not return. Two tests hold one back on purpose and read from the ProgressMarker where the
 * handler stands.
 */
#include "es_metrics/exit_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/task.h"

namespace lk::es_metrics {
namespace {

using agents::signals::ProgressMarker;

class ExitHandlerTest : public ::testing::Test {
 protected:
  // A stopped ticker no longer uses the fake clock, which goes away with the test.
  void TearDown() override { ticker_->Stop(); }

  // A periodic task as the entry starts them: it leaves when its tick queue closes.
  void StartTickTask(const std::string& name) {
    // Subscribed on the caller's thread, so the name is held before the handler runs; done inside
    // the new thread, it could come after the stop.
    auto sub = ticker_->Subscribe(name);
    auto ticks = sub->C();
    // The thread is detached, so it owns sub and ticks by value and touches no member of the
    // fixture.
    std::thread([sub, ticks] {
      while (ticks.recv()) {
      }
      sub->Unsubscribe();
    }).detach();
  }
  // The connection search: returns when the exit request closes; the entry then closes connectFinished.
  void StartSearch() {
    // The copy of queues_ shares its channels with the original, so the close reaches the handler,
    // and the detached thread does not depend on the fixture staying alive.
    std::thread([q = queues_] {
      q.dbExitRequest.recv();
      q.connectFinished.close();
    }).detach();
  }

  FakeClock clock_{TimePoint(std::chrono::seconds(1000))};
  std::shared_ptr<polytick::Ticker> ticker_ = polytick::New(std::chrono::seconds(1), std::chrono::seconds(1), clock_);
  Queues queues_;
};

TEST_F(ExitHandlerTest, StopBeforeTheSenderStartedUsesThePrimedToken) {
  queues_.senderExited.send(1);
  StartTickTask("getStatus");
  StartSearch();
  ProgressMarker progress;
  EXPECT_TRUE(MakeExitHandler(queues_, [this] { return ticker_; })(15, progress));
  EXPECT_TRUE(queues_.metrics.closed());
  EXPECT_TRUE(ticker_->Stopped());
  EXPECT_EQ(progress.String(), "exitedConnectToDB");
}

TEST_F(ExitHandlerTest, EverySampleQueuedBeforeTheStopIsDrainedBeforeTheSenderExits) {
  // Nobody receives yet, so the queue has to hold all five samples by itself.
  for (uint32_t i = 0; i < 5; ++i) queues_.metrics.send(telemetry::Sample{1, i, {}});
  std::atomic<int> delivered{0};
  std::thread sender([q = queues_, &delivered] {
    while (q.metrics.recv()) ++delivered;
    // Sent only once recv has reported the queue closed and empty, so the token means that every
    // sample was taken.
    q.senderExited.send(1);
  });
  StartTickTask("getStatus");
  StartTickTask("GetApiTraffic");
  StartSearch();
  ProgressMarker progress;
  EXPECT_TRUE(MakeExitHandler(queues_, [this] { return ticker_; })(2, progress));
  sender.join();
  EXPECT_EQ(delivered.load(), 5);
}

TEST_F(ExitHandlerTest, ProgressMarkerNamesTheWaitThatHangs) {
  queues_.senderExited.send(1);
  ProgressMarker progress;
  std::atomic<bool> clean{false};
  std::thread handler([&] { clean = MakeExitHandler(queues_, [this] { return ticker_; })(15, progress); });
  // The search never returns: the handler stops at its last wait.
  while (progress.String() != "exitedConnectToDB") std::this_thread::yield();
  // connectFinished is still open, so the handler cannot have returned; the close below is what
  // lets the join end.
  EXPECT_FALSE(clean.load());
  queues_.connectFinished.close();
  handler.join();
  EXPECT_TRUE(clean.load());
}

TEST_F(ExitHandlerTest, WhileSubscriptionsRemainTheMarkerShowsTheTicker) {
  queues_.senderExited.send(1);
  StartSearch();
  auto dry = ticker_->DrySubscribe("GetMissedMultiticks");  // held until unsubscribed
  ProgressMarker progress;
  std::atomic<bool> done{false};
  std::thread handler([&] {
    MakeExitHandler(queues_, [this] { return ticker_; })(15, progress);
    done = true;
  });
  while (!ticker_->Stopped()) std::this_thread::yield();
  // The name is still held although its channel is closed, so finishChClosed stays false and the
  // handler goes on waiting.
  EXPECT_EQ(progress.String(),
            "polytick.ticker{subscribers:{GetMissedMultiticks(chClosed:true)}, stopChClosed:true, "
            "finishChClosed:false, dropped:0}");
  EXPECT_FALSE(done.load());
  dry->Unsubscribe();
  handler.join();
  EXPECT_TRUE(done.load());
}

TEST_F(ExitHandlerTest, WithoutATickerTheOtherStepsStillRun) {
  queues_.senderExited.send(1);
  StartSearch();
  ProgressMarker progress;
  EXPECT_TRUE(MakeExitHandler(queues_, [] { return nullptr; })(15, progress));
  EXPECT_TRUE(queues_.metrics.closed());
  EXPECT_EQ(progress.String(), "exitedConnectToDB");
}

}  // namespace
}  // namespace lk::es_metrics
