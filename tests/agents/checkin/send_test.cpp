#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "agents/checkin/checkin.h"
#include "apiclient/recording_transport.h"
#include "log/capture.h"

namespace lk::checkin {
namespace {

using apiclient::testing::CannedReply;
using apiclient::testing::RecordingTransport;
using log::LogLevel;
using log::testing::Captured;
using log::testing::kHeader;
using log::testing::Pid;

constexpr char kBuildLine[] =
    "# Built Fri, 05 Jan 2024 13:00:00 +0000 with g++ 12.2.0 x86_64-linux-gnu at "
    "0123456789abcdef0123456789abcdef01234567";
constexpr ts::Ts kStart = 1704462127;  // TestTime(), 2024-01-05 13:42:07 UTC

class SendTest : public log::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    ResetForTesting();
    SetClockForTesting(&stamps_);
    client_ = apiclient::Client::New("secret-token", transport_);
  }
  void TearDown() override {
    ResetForTesting();
    SetClockForTesting(nullptr);
    LogTest::TearDown();
  }

  std::string Line(LogLevel level, const std::string& text) {
    return kHeader + "[" + log::String(level) + "] " + Pid() + text + "\n";
  }

  FakeClock stamps_{log::testing::TestTime()};  // the package's time stamps
  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  std::shared_ptr<apiclient::Client> client_;
};

TEST_F(SendTest, PostsTheAgentStatusWithEveryTask) {
  checkin::Setup("lk-es-metrics", "1.9.178", kBuildLine, client_);
  Update("getStatus", kOK, "");
  stamps_.Advance(std::chrono::seconds(2));
  Update("sendEvents", kError, "timeout <5s> & \"more\"");
  stamps_.Advance(std::chrono::seconds(58));
  Send(42);

  ASSERT_EQ(transport_->Count(), 1u);
  const auto req = transport_->Last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_TRUE(req.path.ends_with("/v2/hosts/42/agents/lk-es-metrics/checkin")) << req.path;
  EXPECT_EQ(req.decodedBody, "{\"pid\":" + std::to_string(::getpid()) +
                                 ",\"version\":\"1.9.178\",\"started\":1704462127,"
                                 "\"sha\":\"0123456789abcdef0123456789abcdef01234567\",\"ts\":1704462187,"
                                 "\"tasks\":[{\"name\":\"getStatus\",\"status\":\"OK\",\"event\":\"\",\"ts\":1704462127},"
                                 "{\"name\":\"sendEvents\",\"status\":\"Error\","
                                 "\"event\":\"timeout \\u003c5s\\u003e \\u0026 \\\"more\\\"\",\"ts\":1704462129}]}");
  EXPECT_EQ(Lines(), (std::vector<Captured>{{LogLevel::Info, Line(LogLevel::Info, "checkin OK")}}));
}

TEST_F(SendTest, ShaIsThePartAfterTheLastSpace) {
  const struct {
    std::string build;
    std::string sha;
  } cases[] = {
      {kBuildLine, "0123456789abcdef0123456789abcdef01234567"},
      {"a b c", "c"},
      {"abc", ""},
      {" abc", ""},  // the only space is the first character
      {"", ""},
      {"built at ", ""},
  };
  for (const auto& c : cases) {
    checkin::Setup("lk-es-metrics", "1.9.178", c.build, client_);
    Send(1);
    EXPECT_NE(transport_->Last().decodedBody.find(",\"sha\":\"" + c.sha + "\","), std::string::npos)
        << c.build << ": " << transport_->Last().decodedBody;
  }
  // No tasks: a null list.
  EXPECT_TRUE(transport_->Last().decodedBody.ends_with(",\"tasks\":null}")) << transport_->Last().decodedBody;
}

TEST_F(SendTest, LogsTheOutcome) {
  CannedReply noContent;
  noContent.status = 204;
  CannedReply unavailable;
  unavailable.status = 503;
  CannedReply refused;
  refused.error = Error("dial tcp 127.0.0.1:443: connect: connection refused");
  const struct {
    const char* name;
    CannedReply reply;
    LogLevel level;
    std::string linePattern;
  } cases[] = {
      {"not 200", noContent, LogLevel::Info, "checkin failed with http status 204 204 No Content"},
      // A status above 299 is an error of the API client.
      {"503", unavailable, LogLevel::Warn,
       "checkin failed: HTTP Status Code: 503 Service Unavailable \\[sending [0-9]+ bytes\\]"},
      {"transport error", refused, LogLevel::Warn,
       "checkin failed: .*dial tcp 127\\.0\\.0\\.1:443: connect: connection refused"},
  };
  checkin::Setup("lk-es-metrics", "1.9.178", kBuildLine, client_);
  for (const auto& c : cases) {
    transport_->SetDefaultReply(c.reply);
    Send(42);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].level, c.level) << c.name;
    const std::string head = kHeader + "[" + log::String(c.level) + "] " + Pid();
    ASSERT_TRUE(lines[0].line.starts_with(head)) << lines[0].line;
    EXPECT_TRUE(std::regex_match(lines[0].line.substr(head.size()), std::regex(c.linePattern + "\n")))
        << c.name << ": " << lines[0].line;
  }
}

TEST_F(SendTest, SendBeforeSetupIsAProgrammingError) { EXPECT_THROW(Send(42), std::logic_error); }

TEST(LoopSalt, BytesFourToSevenOfTheDigest) {
  // MD5("tok:42") = ... 20 ce 9e 5e ... at bytes 4..7.
  EXPECT_EQ(LoopSalt("tok", 42), 0x20ce9e5eu);
}

// A clock that reads the time of the tick that SendLoop took last from a
// queue filled beforehand (the loop runs in the test's thread).
class TickClock : public Clock {
 public:
  TickClock(std::vector<TimePoint> ticks, Chan<TimePoint> queue) : ticks_(std::move(ticks)), queue_(queue) {}
  TimePoint Now() override {
    const size_t taken = ticks_.size() - queue_.size();
    return ticks_[taken == 0 ? 0 : taken - 1];
  }
  Duration Monotonic() override { return Now().time_since_epoch(); }
  uint64_t Schedule(TimePoint, Duration, Fire) override { throw std::logic_error("no timers"); }
  bool Cancel(uint64_t) override { return false; }

 private:
  std::vector<TimePoint> ticks_;
  Chan<TimePoint> queue_;
};

TEST_F(SendTest, LoopSendsOnTheFirstTickThenOncePerMinuteAtTheSaltedSecond) {
  log::SetLevel(LogLevel::Debug);
  checkin::Setup("lk-es-metrics", "1.9.178", kBuildLine, client_);
  std::vector<TimePoint> ticks;
  for (ts::Ts t = kStart; t < kStart + 300; ++t) ticks.push_back(ts::Time(t) + std::chrono::milliseconds(3));
  Chan<TimePoint> queue(ticks.size());
  for (TimePoint t : ticks) queue.send(t);
  queue.close();
  TickClock clock(ticks, queue);
  SetClockForTesting(&clock);  // the check-in's "ts" is the tick's second

  SendLoop("tok", 42, queue, clock);

  std::vector<std::string> sentAt;
  for (const auto& r : transport_->Requests()) {
    const auto at = r.decodedBody.find(",\"ts\":");
    sentAt.push_back(r.decodedBody.substr(at + 6, 10));
  }
  // Seconds 4, 4, 7, 24 and 3 of the minutes 13:43 to 13:47 for this token
  // and host; each send fixes the next one.
  EXPECT_EQ(sentAt, (std::vector<std::string>{"1704462127", "1704462184", "1704462244", "1704462307",
                                              "1704462384", "1704462423"}));
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[1].line,
            kHeader + "[DEBUG] " + Pid() + "\tCheckin done! Go again at 2024-01-05 15:43:04 +0200 LKT\n");
}

TEST_F(SendTest, StartupAndShutdownEvents) {
  transport_->SetReply("/events", CannedReply{});
  SendStartupEvent(*client_, 42, "lk-es-metrics", "1.9.178");
  SendShutdownEvent(*client_, 42, "lk-es-metrics 1.9.178 stopped: signal received (interrupt)");
  const auto requests = transport_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::regex uuid("\"uuid\":\"[0-9a-f]{32}\"");
  const struct {
    const char* type;
    const char* message;
  } want[] = {
      {"Agent Startup", "lk-es-metrics starting version 1.9.178"},
      {"Agent Shutdown", "lk-es-metrics 1.9.178 stopped: signal received (interrupt)"},
  };
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_TRUE(requests[i].path.ends_with("/v2/events")) << requests[i].path;
    EXPECT_TRUE(std::regex_search(requests[i].decodedBody, uuid)) << requests[i].decodedBody;
    EXPECT_EQ(std::regex_replace(requests[i].decodedBody, uuid, "\"uuid\":\"U\""),
              std::string("{\"start\":1704462127,\"uuid\":\"U\",\"host\":42,\"type\":\"") + want[i].type +
                  "\",\"group\":\"system\",\"metric\":\"\",\"duration\":0,\"level\":\"info\",\"score\":0,"
                  "\"digest\":\"0\",\"message\":\"" + want[i].message + "\",\"meta\":\"\"}");
  }
  EXPECT_EQ(Lines(), (std::vector<Captured>{{LogLevel::Info, Line(LogLevel::Info, "sent agent startup event to API")},
                                            {LogLevel::Info, Line(LogLevel::Info, "sending shutdown event")}}));

  CannedReply failed;
  failed.error = Error("connection refused");
  transport_->SetReply("/events", failed);
  SendStartupEvent(*client_, 42, "lk-es-metrics", "1.9.178");
  SendShutdownEvent(*client_, 42, "bye");
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].line, Line(LogLevel::Info, "could not send agent startup event to API"));
  EXPECT_EQ(lines[1].line, Line(LogLevel::Info, "sending shutdown event"));
  EXPECT_TRUE(lines[2].line.starts_with(kHeader + "[INFO] " + Pid() + "could not send shutdown event: "))
      << lines[2].line;
  EXPECT_NE(lines[2].line.find("connection refused"), std::string::npos) << lines[2].line;
}

}  // namespace
}  // namespace lk::checkin
