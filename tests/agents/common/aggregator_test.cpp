#include "agents/common/aggregator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "agents/checkin/checkin.h"
#include "aggr-receiver/decode.h"
#include "log/linewriter.h"
#include "log/log.h"
#include "support/testsupport.h"
#include "support/udp_sink.h"

namespace lk::common {
namespace {

using lk::testing::UdpSink;
using telemetry::Sample;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const TimePoint kStart = TimePoint(std::chrono::seconds(1700000000));
constexpr char kState[] = "aggregator.SendToAggregator";

// A log output that notes the fake time at which each line arrived.
class TimedCapture : public log::Output {
 public:
  explicit TimedCapture(Clock& clock) : clock_(clock) {}
  void Write(log::LogLevel, std::string_view line) override {
    std::lock_guard<std::mutex> lk(mu_);
    lines_.push_back({clock_.Now() - kStart, std::string(line)});
  }
  struct Line {
    Duration at;  // since kStart
    std::string text;
  };
  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_;
  }

 private:
  Clock& clock_;
  std::mutex mu_;
  std::vector<Line> lines_;
};

class SelectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    checkin::ResetForTesting();
    checkin::SetClockForTesting(&clock_);
    auto capture = std::make_unique<TimedCapture>(clock_);
    capture_ = capture.get();
    saved_ = log::SetOutput(std::move(capture));
  }
  void TearDown() override {
    log::SetOutput(std::move(saved_));
    checkin::SetClockForTesting(nullptr);
  }

  // Runs the selector over a closed queue holding `samples` until it returns.
  // While it probes, the fake clock moves on by 300 ms whenever it waits (a
  // retry); the plain and stream loops need no time. With `packet_loop` the
  // first URI works and the datagram loop runs: the clock is moved past its
  // start delay once its statistics and delay timers are set.
  void Run(const std::vector<std::string>& uris, bool binary, std::vector<Sample> samples = {},
           bool packet_loop = false) {
    Chan<Sample> metrics(samples.size() + 1);
    for (Sample& s : samples) metrics.send(std::move(s));
    metrics.close();
    std::atomic<bool> done{false};
    std::thread t([&] {
      try {
        SendToAggregator(uris, binary, "lk-es-metrics", metrics, exited_, clock_);
      } catch (...) {
        error_ = std::current_exception();
      }
      done = true;
    });
    if (packet_loop) {
      clock_.WaitForTimers(2);
      clock_.Advance(std::chrono::milliseconds(29));
    } else {
      // Never near the senders' 600-second statistics.
      while (!done) {
        if (clock_.Timers() > 0 && clock_.Now() - kStart < std::chrono::seconds(10)) {
          clock_.Advance(std::chrono::milliseconds(300));
        } else {
          std::this_thread::yield();
        }
      }
    }
    t.join();
  }

  bool TokenSent() {
    int v = 0;
    return exited_.try_recv(v) == RecvStatus::value && v == 1;
  }
  std::string StateWord() { return checkin::Tasks()[kState].Status; }

  FakeClock clock_{kStart};
  TimedCapture* capture_ = nullptr;  // owned by the line writer until TearDown
  std::unique_ptr<log::Output> saved_;
  Chan<int> exited_{1};
  std::exception_ptr error_;
  lk::testing::TempDir dir_;
};

std::vector<size_t> Sizes(const std::vector<std::string>& datagrams) {
  std::vector<size_t> out;
  for (const std::string& d : datagrams) out.push_back(d.size());
  return out;
}

Sample ThreePoints() {
  Sample s;
  s.Host = 5;
  s.Timestamp = 1000;  // long past: sent at once
  for (const char* n : {"es.a", "es.b", "es.c"}) s.Points.Put({n, 1, telemetry::kTypeLevel});
  return s;
}

TEST_F(SelectorTest, MissingSocketIsRetriedFor4SecondsThenTheNextURIsOnce) {
  UdpSink sink;
  const std::string missing = dir_ / "lk-aggregator/ipc.gob";
  const std::string also_bad = "127.0.0.1";  // no port
  Run({missing, also_bad, sink.address()}, false, {ThreePoints()});
  ASSERT_FALSE(error_);

  const auto lines = capture_->Lines();
  ASSERT_EQ(lines.size(), 4u);
  // 15 attempts 300 ms apart: the one at 4.2 s is the first past the budget.
  EXPECT_EQ(lines[0].at, std::chrono::milliseconds(4200));
  EXPECT_THAT(lines[0].text, EndsWith("] Ignoring aggregator URI " + missing +
                                      ": UnixClient.Write: cannot connect\n"));
  EXPECT_THAT(lines[0].text, HasSubstr("[INFO] pid["));
  // The budget is spent: one attempt for the next URI, no waiting.
  EXPECT_EQ(lines[1].at, std::chrono::milliseconds(4200));
  EXPECT_THAT(
      lines[1].text,
      EndsWith("Ignoring aggregator URI 127.0.0.1: address 127.0.0.1: missing port in address\n"));
  EXPECT_EQ(lines[2].at, std::chrono::milliseconds(4200));
  EXPECT_THAT(lines[2].text, EndsWith("Using aggregator URI " + sink.address() + "\n"));
  // The plain sender's own line: the line writer's header, no level tag.
  EXPECT_THAT(lines[3].text, EndsWith(" SendToAggregator(" + sink.address() +
                                      ") (exiting): cntMetrics=4  cntBytes=79" +
                                      "  cntWrites=1  cntWriteErrors=0 (last error: <nil>)\n"));
  EXPECT_THAT(lines[3].text, Not(HasSubstr("[INFO]")));

  EXPECT_THAT(Sizes(sink.Drain()), ElementsAre(0u, 79u));  // the probe, then the lines
  EXPECT_TRUE(TokenSent());
  EXPECT_EQ(StateWord(), checkin::kExitedOK);
}

TEST_F(SelectorTest, BinaryOverUDPPacesDatagrams) {
  UdpSink sink;
  Run({sink.address()}, true, {ThreePoints()}, true);
  ASSERT_FALSE(error_);
  const auto lines = capture_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at, Duration::zero());
  EXPECT_THAT(lines[0].text, EndsWith("Using aggregator URI " + sink.address() + "\n"));
  EXPECT_THAT(lines[1].text, HasSubstr(" sendBinaryToAggregatorPacket(" + sink.address() +
                                       ") (exiting): cntMetrics=4"));
  // The probe's empty datagram, then one message of 4 points.
  EXPECT_THAT(Sizes(sink.Drain()), ElementsAre(0u, 16 + 3 * 14 + 49));
  EXPECT_TRUE(TokenSent());
  EXPECT_EQ(StateWord(), checkin::kExitedOK);
}

// A listening unix-domain stream socket.
class UnixListener {
 public:
  explicit UnixListener(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
  }
  ~UnixListener() { ::close(fd_); }
  // Everything a connection that is already queued (and closed by its peer) sent.
  std::string AcceptAndReadAll() {
    const int c = ::accept(fd_, nullptr, nullptr);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::recv(c, buf, sizeof buf, 0)) > 0;)
      all.append(buf, static_cast<size_t>(n));
    ::close(c);
    return all;
  }

 private:
  std::string path_;
  int fd_;
};

TEST_F(SelectorTest, BinaryOverAUnixSocketStreamsMessages) {
  const std::string path = dir_ / "ipc.gob";
  UnixListener listener(path);
  Run({path, "127.0.0.1:8034"}, true, {ThreePoints()});
  ASSERT_FALSE(error_);
  EXPECT_EQ(listener.AcceptAndReadAll(), "");  // the probe connects and closes
  const std::string stream = listener.AcceptAndReadAll();
  std::vector<telemetry::Observation> obs;
  aggrreceiver::Tally tally;
  aggrreceiver::StreamDecoder dec;
  EXPECT_FALSE(dec.Feed(stream, obs, tally));
  EXPECT_EQ(dec.Buffered(), 0u);
  EXPECT_EQ(obs.size(), 4u);
  const auto lines = capture_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0].text, EndsWith("Using aggregator URI " + path + "\n"));
  EXPECT_THAT(lines[1].text,
              HasSubstr(" sendBinaryToAggregatorStream(" + path + ") (exiting): cntMetrics=4"));
  EXPECT_TRUE(TokenSent());
}

TEST_F(SelectorTest, PlainOverAUnixSocketIsAProgrammingError) {
  const std::string path = dir_ / "ipc.gob";
  UnixListener listener(path);
  Run({path}, false);
  ASSERT_TRUE(error_);
  try {
    std::rethrow_exception(error_);
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "plain over unix socket not yet supported");
  }
  EXPECT_FALSE(TokenSent());  // the restarted selector's sender puts it
  EXPECT_EQ(StateWord(), checkin::kExited);  // "Error", then "Exited"
}

// The robust runner's part is played by the test: the first run throws, the
// second one drains what was queued before the stop closed the queue.
TEST_F(SelectorTest, OnlyASenderThatDrainedTheQueuePutsTheToken) {
  UdpSink sink;
  Chan<Sample> metrics(8);
  Sample bad = ThreePoints();
  bad.Points.Put({"es.bad", 1, 'x'});  // no plain line has that kind: the sender throws
  metrics.send(std::move(bad));
  EXPECT_THROW(SendToAggregator({sink.address()}, false, "lk-es-metrics", metrics, exited_, clock_),
               std::runtime_error);
  EXPECT_FALSE(TokenSent());  // a stop now waits for the next sender

  metrics.send(ThreePoints());
  metrics.send(ThreePoints());
  metrics.close();
  SendToAggregator({sink.address()}, false, "lk-es-metrics", metrics, exited_, clock_);
  EXPECT_TRUE(TokenSent());
  size_t lines = 0;
  for (const std::string& d : sink.Drain()) lines += std::count(d.begin(), d.end(), '\n');
  EXPECT_EQ(lines, 2u * 4);  // both samples, each with its self-metric
}

using SelectorDeathTest = SelectorTest;

TEST_F(SelectorDeathTest, NoValidURIEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    std::vector<std::string> uris;
  } cases[] = {{{}}, {{"127.0.0.1"}}, {{"127.0.0.1", "/nonexistent/ipc.gob"}}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          log::SetOutput(log::StderrOutput());
          Run(c.uris, true);
        },
        ::testing::ExitedWithCode(1), "No valid aggregator URIs");
  }
}

}  // namespace
}  // namespace lk::common
