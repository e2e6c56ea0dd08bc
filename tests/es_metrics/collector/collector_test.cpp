#include "es_metrics/collector.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "log/capture.h"

namespace lk::es_metrics {
namespace {

constexpr std::uint64_t kHost = 4242;
// 2001-09-09 01:46:40.75 UTC, far from the time the tests run.
const TimePoint kTick = TimePoint(std::chrono::seconds(1000000000) + std::chrono::milliseconds(750));

const char kGoodAnswer[] =
    R"({"cluster_name":"prod-logs","nodes":{"n1":{"http":{"current_open":3,"total_opened":9}}}})";

// One scripted answer of the fake node: a fetch error or a body.
struct Step {
  Error err;
  std::string body;
};

class CollectorTest : public log::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    checkin::ResetForTesting();
    state_ = checkin::StartWithTimeout("getStatus", Duration::zero());
    state_->Subscribe([this](const std::string& word) {
      std::lock_guard<std::mutex> lk(mu_);
      words_.push_back(word);
    });
  }
  void TearDown() override {
    checkin::ResetForTesting();
    LogTest::TearDown();
  }

  // Runs getStatus over one tick per step (ticks at kTick + i seconds) until
  // the tick queue is closed, answering with the steps in order.
  void Run(std::vector<Step> steps) {
    Chan<TimePoint> ticks(steps.size() + 1);
    for (size_t i = 0; i < steps.size(); ++i) ticks.send(kTick + std::chrono::seconds(i));
    ticks.close();
    size_t next = 0;
    auto fetch = [&](elastic::NodesStatsResponse& resp) {
      const Step& step = steps.at(next++);
      if (step.err) return step.err;
      return elastic::DecodeNodesStatsResponse(step.body, resp);
    };
    getStatus(metrics_, ticks, fetch, *state_, kHost, [regs = regs_](std::string name) {
      regs.send(std::move(name));
    });
    EXPECT_EQ(next, steps.size());
  }

  std::vector<telemetry::Sample> Samples() {
    std::vector<telemetry::Sample> out;
    telemetry::Sample s;
    while (metrics_.try_recv(s) == RecvStatus::value) out.push_back(std::move(s));
    return out;
  }

  std::vector<std::string> Words() {
    std::lock_guard<std::mutex> lk(mu_);
    return words_;
  }

  // The texts of the warning lines logged so far (header and tag removed).
  std::vector<std::string> Warnings() {
    std::vector<std::string> out;
    for (const auto& c : Lines()) {
      EXPECT_EQ(c.level, log::LogLevel::Warn) << c.line;
      const std::string tag = "[WARN] " + log::testing::Pid();
      const auto at = c.line.find(tag);
      EXPECT_NE(at, std::string::npos) << c.line;
      if (at != std::string::npos) out.push_back(c.line.substr(at + tag.size()));
    }
    return out;
  }

  Chan<telemetry::Sample> metrics_{400};
  Chan<std::string> regs_{16};
  std::shared_ptr<checkin::State> state_;
  std::mutex mu_;
  std::vector<std::string> words_;
};

TEST_F(CollectorTest, FailedTicksThenAGoodOne) {
  Run({{Error("elastic: Error 503 (Service Unavailable)"), ""},
       {{}, "<html>"},
       {{}, kGoodAnswer}});

  EXPECT_EQ(Warnings(), (std::vector<std::string>{
                            "getStatus failed: elastic: Error 503 (Service Unavailable)\n",
                            "getStatus failed: invalid character '<' looking for beginning of value\n"}));
  EXPECT_EQ(Words(), (std::vector<std::string>{checkin::kError, checkin::kError, checkin::kOK}));
  EXPECT_EQ(state_->Get(), checkin::kOK);

  const auto samples = Samples();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].Host, kHost);
  EXPECT_EQ(samples[0].Timestamp, 1000000002u);  // the third tick's second
  ASSERT_EQ(samples[0].Points.size(), 2u);
  const auto* open = samples[0].Points.Find("es.status.node.http.current_open");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->Value, 3);
  EXPECT_EQ(open->Type, telemetry::kTypeLevel);

  // The registration runs as its own task; wait for it.
  EXPECT_EQ(regs_.recv(), "prod-logs");
  std::string more;
  EXPECT_EQ(regs_.try_recv(more), RecvStatus::empty) << more;
}

TEST_F(CollectorTest, RegistersOncePerLoopStart) {
  Run({{{}, kGoodAnswer}, {{}, kGoodAnswer}, {Error("down"), ""}, {{}, kGoodAnswer}});
  EXPECT_EQ(Samples().size(), 3u);
  EXPECT_EQ(Words(), (std::vector<std::string>{checkin::kOK, checkin::kOK, checkin::kError, checkin::kOK}));
  EXPECT_EQ(regs_.recv(), "prod-logs");

  // A restarted loop registers again, once.
  Run({{{}, kGoodAnswer}, {{}, kGoodAnswer}});
  EXPECT_EQ(regs_.recv(), "prod-logs");
  std::string more;
  EXPECT_EQ(regs_.try_recv(more), RecvStatus::empty) << more;
}

TEST_F(CollectorTest, AnswerWithoutANodeIsEmptyStats) {
  Run({{{}, R"({"cluster_name":"c","nodes":{}})"},
       {{}, R"({"cluster_name":"c","nodes":{"n1":null}})"},
       {{}, "null"}});
  EXPECT_EQ(Warnings(), (std::vector<std::string>(3, "empty stats\n")));
  EXPECT_EQ(Words(), (std::vector<std::string>{checkin::kError, checkin::kError, checkin::kError}));
  EXPECT_TRUE(Samples().empty());
  std::string reg;
  EXPECT_EQ(regs_.try_recv(reg), RecvStatus::empty) << reg;
}

TEST_F(CollectorTest, TimestampIsTheTickSecondNotTheAnswerTime) {
  // The answer to the tick of 01:46:40.75 arrives seconds later (the fake
  // clock moves on while it is fetched); the sample still belongs to :40.
  Chan<TimePoint> ticks(1);
  ticks.send(kTick);
  ticks.close();
  auto fetch = [&](elastic::NodesStatsResponse& resp) {
    clock_.Advance(std::chrono::seconds(3));
    return elastic::DecodeNodesStatsResponse(kGoodAnswer, resp);
  };
  getStatus(metrics_, ticks, fetch, *state_, kHost, nullptr);
  const auto samples = Samples();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].Timestamp, 1000000000u);
}

TEST_F(CollectorTest, ClosedTickQueueReturnsAtOnce) {
  Run({});
  EXPECT_TRUE(Samples().empty());
  EXPECT_TRUE(Words().empty());
  EXPECT_EQ(state_->Get(), checkin::kStarted);
}

TEST_F(CollectorTest, ClosedMetricQueueEndsTheLoop) {
  metrics_.close();
  Chan<TimePoint> ticks(2);
  ticks.send(kTick);
  ticks.send(kTick + std::chrono::seconds(1));
  int fetches = 0;
  auto fetch = [&](elastic::NodesStatsResponse& resp) {
    ++fetches;
    return elastic::DecodeNodesStatsResponse(kGoodAnswer, resp);
  };
  getStatus(metrics_, ticks, fetch, *state_, kHost, nullptr);  // returns with a tick left
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(state_->Get(), checkin::kStarted);  // nothing was delivered
}

}  // namespace
}  // namespace lk::es_metrics
