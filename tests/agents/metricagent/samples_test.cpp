/*
 * Exercises the path of a query sample from the agent connection to the API: handleSampleConn()
 * reads a gob stream into a SampleQueue, tryGetSample() filters and rewrites what leaves the
 * queue, and SendQuerySamplesToAPI() posts one batch per tick. The fixtures build on each other:
 * SamplesTest keeps the process-wide options, the whitelist and the check-in states apart between
 * tests, SenderTest adds a recording transport with hand-fed ticks, and HandlerTest adds a socket
 * pair. The functions run to their end inside a test, so each test has to close the queue, the
 * ticks or the socket that makes them return.
 */
#include "agents/metricagent/samples.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "agents/checkin/checkin.h"
#include "agents/metricagent/options.h"
#include "agents/metricagent/query_settings.h"
#include "agents/metricagent/sample_text_whitelist.h"
#include "apiclient/client.h"
#include "apiclient/recording_transport.h"
#include "log/capture.h"
#include "sgclient/client.h"
#include "support/gob_stream.h"
#include "support/json_equal.h"
#include "support/testsupport.h"

namespace lk::metricagent {
namespace {

using apiclient::QuerySample;
using apiclient::testing::CannedReply;
using apiclient::testing::RecordingTransport;
using log::LogLevel;
using log::testing::Captured;

// Truncated starts as true here, so a case that expects false proves that the filter reset the
// flag when it replaced the text.
SamplePtr Sample(uint64_t query, std::string text, std::string reason = "", bool truncated = true) {
  auto s = std::make_shared<QuerySample>();
  s->Query = query;
  s->Text = std::move(text);
  s->TextEmptyReason = std::move(reason);
  s->Truncated = truncated;
  return s;
}

// An empty result stands for absent fixtures; HandlerTest::SetUp() turns it into a skip.
std::string FixtureStream() {
  const auto dir = testing::FixturesDir();
  if (dir.empty() || !std::filesystem::exists(dir / "gob" / "samples-mixed.gob")) return "";
  return testing::ReadFile(dir / "gob" / "samples-mixed.gob");
}

// The options and the text whitelist are global to the process, so they are saved or cleared on
// both sides of each test.
class SamplesTest : public log::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    saved_ = Opts();
    checkin::ResetForTesting();
    sampleTextWhitelist().Clear();
  }
  void TearDown() override {
    MutableOpts() = saved_;
    // The query settings are applied from the options in a step of their own, so putting the
    // options back has to be followed by applying them again.
    ApplyQuerySettings(MutableOpts());
    sampleTextWhitelist().Clear();
    checkin::ResetForTesting();
    LogTest::TearDown();
  }

  // Applies the sampling options as start-up does.
  void Configure(const std::function<void(Options&)>& set) {
    Options& o = MutableOpts();
    // Each call starts from the saved options, so the settings of one table case do not carry over
    // into the next.
    o = saved_;
    set(o);
    ApplyQuerySettings(o);
    Lines();  // the set-up's own lines
  }

  Options saved_;
};

// Query 42 is put on the text whitelist and 43 is not, which is the only difference between the
// two cases with text off. A sample that is not sent needs no expected text, so those cases give
// just {false}. The star pattern and an expression also differ in form: the first yields two
// spaces after the comment opening, the second the text as it stood.
TEST_F(SamplesTest, TheSamplingOptionsDecideWhatIsSentAndWithWhichText) {
  struct Want {
    bool sent;
    std::string text;
    std::string reason;
    bool truncated;
  };
  const struct {
    const char* name;
    std::function<void(Options&)> options;
    SamplePtr sample;
    Want want;
  } cases[] = {
      {"sampling off", [](Options& o) { o.disableSampling = true; }, Sample(42, "SELECT 1"), {false}},
      {"plain text", [](Options&) {}, Sample(42, "SELECT 1"), {true, "SELECT 1", "", true}},
      {"text off, query not whitelisted", [](Options& o) { o.disableSamplingText = true; },
       Sample(43, "SELECT 1"), {true, "", "text-disabled", false}},
      {"text off, query whitelisted", [](Options& o) { o.disableSamplingText = true; }, Sample(42, "SELECT 1"),
       {true, "SELECT 1", "", true}},
      {"empty marker", [](Options&) {}, Sample(42, "/**/"), {true, "", "text-empty", false}},
      {"empty text keeps its reason", [](Options&) {}, Sample(42, "", "captured-empty"),
       {true, "", "captured-empty", false}},
      {"blacklist wins over whitelist",
       [](Options& o) {
         o.queryWhitelistPattern = "SELECT";
         o.queryBlacklistPattern = "secret";
       },
       Sample(42, "SELECT secret FROM t"), {false}},
      {"whitelist not matched", [](Options& o) { o.queryWhitelistPattern = "^UPDATE"; }, Sample(42, "SELECT 1"),
       {false}},
      {"any comment", [](Options& o) { o.queryCommentPattern = "*"; },
       // The comment bodies as the digest collects them.
       Sample(42, "/* app=web-1 */ SELECT 1"), {true, "/*  app=web-1 */", "", false}},
      {"comment pattern, no comments", [](Options& o) { o.queryCommentPattern = "*"; }, Sample(42, "SELECT 1"),
       {true, "", "comments-empty", false}},
      {"comment expression matched", [](Options& o) { o.queryCommentPattern = "app=[a-z0-9-]+"; },
       Sample(42, "SELECT /* app=web-1 */ 1"), {true, "/* app=web-1 */", "", false}},
      {"comment expression not matched", [](Options& o) { o.queryCommentPattern = "user=\\w+"; },
       Sample(42, "SELECT /* app=web-1 */ 1"), {true, "", "comments-mismatch", false}},
      {"comment pattern, query not whitelisted",
       [](Options& o) {
         // Both options are set because the comment pattern alone does not turn the text off; with
         // both, query 43 ends as text-disabled before its comments count.
         o.queryCommentPattern = "*";
         o.disableSamplingText = true;  // as the entry forces it
       },
       Sample(43, "/* app=web-1 */ SELECT 1"), {true, "", "text-disabled", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.options);
    sampleTextWhitelist().Add(42);
    SampleQueue q(4);
    ASSERT_EQ(q.try_send(c.sample), SendStatus::ok);
    Taken t = tryGetSample(q);
    EXPECT_TRUE(t.open);
    // A sample that was filtered out still reports more, with an empty sample pointer, so that the
    // caller goes on draining. Only an empty queue, as in the second call below, reports no more.
    EXPECT_TRUE(t.more);
    ASSERT_EQ(static_cast<bool>(t.sample), c.want.sent);
    if (c.want.sent) {
      EXPECT_EQ(t.sample->Text, c.want.text);
      EXPECT_EQ(t.sample->TextEmptyReason, c.want.reason);
      EXPECT_EQ(t.sample->Truncated, c.want.truncated);
    }
    // Nothing more: stop draining.
    t = tryGetSample(q);
    EXPECT_FALSE(t.sample);
    EXPECT_FALSE(t.more);
    EXPECT_TRUE(t.open);
  }
  SampleQueue closed(1);
  closed.close();
  // Open turns false only for a closed queue; an empty one that is still open, as above, keeps it
  // true.
  EXPECT_FALSE(tryGetSample(closed).open);
}

// The sender runs against a transport that records requests, and time moves only by the ticks a
// test sends.
class SenderTest : public SamplesTest {
 protected:
  // Runs the sender over `ticks` (closed when the lambda returns) and waits
  // for it to end.
  void RunSender(SampleQueue q, const std::function<void(Chan<TimePoint>&)>& feed) {
    // The buffer holds 64 ticks, more than the 60 that the longest test sends, so feeding does not
    // block while the sender is busy with a request.
    Chan<TimePoint> ticks(64);
    // The queue comes in by value, yet samples that the lambda sends to the caller's queue arrive
    // here: copies of a channel share its contents.
    std::thread sender([&] { SendQuerySamplesToAPI(q, ticks, *state_, api_, nullptr); });
    feed(ticks);
    // Closing the ticks is what ends the sender while the queue stays open; without it the join
    // below would wait forever. After the join a test can read the requests and the log without a
    // race.
    ticks.close();
    sender.join();
  }

  std::vector<std::string> Bodies() {
    std::vector<std::string> out;
    for (const auto& r : transport_->ToPath("/queries/samples")) out.push_back(r.decodedBody);
    return out;
  }

  // Waits until the API has seen `n` sample requests.
  void AwaitPosts(size_t n) {
    while (transport_->ToPath("/queries/samples").size() < n) std::this_thread::yield();
  }

  // Members are built before SetUp() runs, so checkin::ResetForTesting() comes after this state
  // was started. The sender tests read it through this pointer and not through checkin::Tasks().
  std::shared_ptr<checkin::State> state_ = checkin::StartWithTimeout("sendQuerySamplesToAPI", Duration::zero());
  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  // Must stay declared after transport_, since members are initialised in the order of declaration
  // and the client is given that pointer.
  std::shared_ptr<apiclient::Client> api_ = apiclient::Client::New("tok", transport_);
  TimePoint t0_ = TimePoint(std::chrono::seconds(1700000000));
};

// Only a plan that was a text goes to the security gateway. A []byte plan is
// a JSON string too (of base64) but stays with its sample: taken for a text,
// it would reach the gateway as a raw plan and fail the whole batch.
TEST(SecurityGateway, OnlyTextPlansMove) {
  auto transport = std::make_shared<RecordingTransport>();
  CannedReply saved;
  // One hash per sample, in the order of the batch: h1 becomes the text of the first sample and h2
  // that of the second.
  saved.body = R"({"hashes":["h1","h2"],"known":0,"queued":2,"overload":0})";
  transport->SetDefaultReply(saved);
  // The base URL is global to the process and is put back at the end of the test. The checks in
  // between are EXPECTs, which do not leave the test early and so cannot skip that.
  sgclient::SetBaseURL("https://gw.local:1237");
  const std::shared_ptr<sgclient::Client> gateway = sgclient::Client::New("", transport);
  auto text = std::make_shared<QuerySample>();
  text->Text = "select 1";
  // A JSON string whose content is JSON itself; the gateway request below carries it unwrapped, as
  // an object.
  text->Plan = R"("{\"Node Type\":\"Seq Scan\"}")";  // a Go string holding a JSON plan
  text->PlanIsText = true;
  auto bytes = std::make_shared<QuerySample>();
  bytes->Text = "select 2";
  // PlanIsText keeps its default here, and that flag is what tells this plan from the one above,
  // as both are JSON strings.
  bytes->Plan = R"("aGk/")";
  std::vector<SamplePtr> batch = {text, bytes};
  preProcessSecGwSamples(gateway.get(), batch);
  EXPECT_FALSE(text->Plan);
  EXPECT_EQ(bytes->Plan, R"("aGk/")");
  EXPECT_EQ(text->Text, "LKSG:h1");
  EXPECT_EQ(bytes->Text, "LKSG:h2");
  // The sample with the []byte plan still has its place in the request, with a null plan, because
  // its text needs a hash too.
  EXPECT_EQ(transport->Last().decodedBody, R"([{"text":"select 1","plan":{"Node Type":"Seq Scan"},"planErrMsg":""},)"
                                           R"({"text":"select 2","plan":null,"planErrMsg":""}])");
  sgclient::SetBaseURL(sgclient::kDefaultBaseURL);
}

// The ticks add up to sixty: one at t0_, 58 from the loop (i = 1 to 58) and one at 59 seconds.
TEST_F(SenderTest, OneRequestPerTickAndASummaryEverySixtiethTick) {
  SampleQueue q(kSampleQueueSize);
  RunSender(q, [&](Chan<TimePoint>& ticks) {
    q.send(Sample(1, "a"));
    q.send(Sample(2, "b"));
    ticks.send(t0_);
    // Waits for the first request before going on, so that sample 3 cannot slip into the batch of
    // samples 1 and 2.
    AwaitPosts(1);
    // Ticks without samples wake nobody; the 60th tick brings the summary.
    for (int i = 1; i < 59; ++i) ticks.send(t0_ + std::chrono::seconds(i));
    q.send(Sample(3, "c"));
    ticks.send(t0_ + std::chrono::seconds(59));
    AwaitPosts(2);
  });
  const std::vector<std::string> bodies = Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(bodies[0].find(R"("query":"1")"), std::string::npos) << bodies[0];
  EXPECT_NE(bodies[0].find(R"("query":"2")"), std::string::npos) << bodies[0];
  EXPECT_NE(bodies[1].find(R"("query":"3")"), std::string::npos) << bodies[1];
  // Three samples in two requests give one line. The sender's end after the sixtieth tick adds no
  // second summary.
  EXPECT_EQ(Messages(), (std::vector<Captured>{{LogLevel::Info, "sent 3 query samples (2 bundles) to API\n"}}));
  EXPECT_EQ(state_->Get(), "OK");
}

// Everything is buffered before the call, so the sender can run on the test's own thread. The
// ticks are never closed, which shows that the closed queue alone makes it return.
TEST_F(SenderTest, AClosedQueueEndsTheSenderAfterItSentWhatItHeld) {
  SampleQueue q(kSampleQueueSize);
  Chan<TimePoint> ticks(4);
  q.send(Sample(1, "a"));
  q.close();
  ticks.send(t0_);
  SendQuerySamplesToAPI(q, ticks, *state_, api_, nullptr);
  EXPECT_EQ(Bodies().size(), 1u);
  EXPECT_EQ(Messages(), (std::vector<Captured>{
                         {LogLevel::Info, "Samples channel closed, exiting SendQuerySamplesToAPI\n"},
                         {LogLevel::Info, "sent 1 query samples (1 bundles) to API\n"},
                     }));
}

TEST_F(SenderTest, AFailedSendDropsTheBatchAndMarksTheState) {
  CannedReply fail;
  fail.status = 500;
  fail.body = "{}";
  transport_->SetReply("/queries/samples", fail);
  SampleQueue q(kSampleQueueSize);
  RunSender(q, [&](Chan<TimePoint>& ticks) {
    q.send(Sample(1, "a"));
    ticks.send(t0_);
    // The request is recorded although its reply is an error, so this wait ends for a failed send
    // too.
    AwaitPosts(1);
  });
  EXPECT_EQ(state_->Get(), "Error");
  const std::vector<Captured> lines = Messages();
  ASSERT_EQ(lines.size(), 1u) << "no summary for what was not sent";
  EXPECT_EQ(lines[0].level, LogLevel::Warn);
  EXPECT_TRUE(lines[0].line.starts_with("error sending 1 samples to API: HTTP Status Code: 500")) << lines[0].line;
}

// The handler reading a stream from the other end of a socket pair.
class HandlerTest : public SamplesTest {
 protected:
  // A skip here leaves out the test body but not TearDown(); peer_ is then still -1 and there is
  // nothing to close.
  void SetUp() override {
    SamplesTest::SetUp();
    stream_ = FixtureStream();
    if (stream_.empty()) GTEST_SKIP() << "shared fixtures absent: no sample stream";
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The handler's end belongs to the connection object from here on; the test closes only the
    // other end, kept in peer_.
    conn_ = std::make_shared<socklink::Conn>(fds[0], "ipc");
    peer_ = fds[1];
  }
  void TearDown() override {
    if (peer_ >= 0) ::close(peer_);
    SamplesTest::TearDown();
  }

  // Writes `bytes` from the peer in the background, then closes it.
  std::thread Stream(std::string bytes) {
    // Writing needs a thread of its own: once the socket buffer is full, write() blocks until the
    // handler has read some of it. The bytes are moved into the lambda, as the thread can outlive
    // the call.
    return std::thread([this, bytes = std::move(bytes)] {
      for (size_t done = 0; done < bytes.size();) {
        // A write may take only part of the bytes, so the loop goes on from the count already
        // done.
        const ssize_t n = ::write(peer_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(peer_);
      // Keeps TearDown() from closing the descriptor a second time. The tests join this thread
      // before they end, so the two do not race for peer_.
      peer_ = -1;
    });
  }

  // Streams `bytes` through the handler (no callback to make room) and
  // returns the queue it filled.
  SampleQueue Handle(std::string bytes) {
    std::thread writer = Stream(std::move(bytes));
    SampleQueue q(kSampleQueueSize);
    // Returns once the writer has closed its end and the handler has read up to it, or at the
    // first message it cannot decode.
    handleSampleConn(*conn_, q, false, nullptr);
    writer.join();
    return q;
  }

  std::string stream_;
  std::shared_ptr<socklink::Conn> conn_;
  int peer_ = -1;
};

TEST_F(HandlerTest, TheRecordedStreamReachesTheAPIAsRecorded) {
  SampleQueue q = Handle(stream_);
  // The handler treats any read error as a failed task, and a plain end of the stream counts as
  // one.
  EXPECT_EQ(checkin::Tasks()["collectQuerySamples"].Status, "Error") << "the end of the stream";
  // With the queue closed and one tick buffered, the sender posts the whole batch and returns on
  // this thread.
  q.close();
  Chan<TimePoint> ticks(1);
  ticks.send(TimePoint(std::chrono::seconds(1700000000)));
  auto transport = std::make_shared<RecordingTransport>();
  auto state = checkin::StartWithTimeout("sendQuerySamplesToAPI", Duration::zero());
  SendQuerySamplesToAPI(q, ticks, *state, apiclient::Client::New("tok", transport), nullptr);
  const auto posts = transport->ToPath("/queries/samples");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  const std::string want = testing::ReadFile(testing::FixturesDir() / "gob" / "samples-mixed.api.json");
  EXPECT_EQ(testing::JsonDiff(posts[0].decodedBody, want), "") << posts[0].decodedBody;
}

TEST_F(HandlerTest, ABurstBeyondTheQueueCostsOneWarningAndOneCount) {
  const testing::GobStreamParts parts = testing::SplitGobStream(stream_);
  // The tests pick values by index, so the number recorded in the fixture is pinned first.
  ASSERT_EQ(parts.values.size(), 4u);
  std::string burst = parts.definitions;
  // The type definitions go in once, ahead of the values: a gob decoder must know a type before
  // the first value of it, and keeps it for the rest of the stream.
  for (int i = 0; i < 301; ++i) burst += parts.values[0];
  std::thread writer = Stream(burst);
  SampleQueue q(kSampleQueueSize);
  // 300 samples arrive before the sender takes one; then the 301st.
  int seen = 0;
  // The handler calls this for each sample before it tries to queue it, so the room made at the
  // 301st call serves that very sample.
  const SampleCallback makeRoom = [&](SamplePtr&) {
    SamplePtr taken;
    if (++seen == 301) {
      EXPECT_EQ(q.try_recv(taken), RecvStatus::value);
    }
  };
  handleSampleConn(*conn_, q, false, makeRoom);
  writer.join();
  // Of the first 300 samples 256 fit and 44 do not. The first failure logs the warning, the other
  // 43 are only counted, and the count is reported when the 301st goes in.
  EXPECT_EQ(Messages(), (std::vector<Captured>{
                         {LogLevel::Warn, "collectQuerySamples: cannot queue sample\n"},
                         {LogLevel::Info, "collectQuerySamples: queued sample successfully after discarding 44\n"},
                         {LogLevel::Warn, "error reading sample: EOF\n"},
                     }));
  // Full again: one sample was taken out by the callback and the 301st took its place.
  EXPECT_EQ(q.size(), kSampleQueueSize);
  EXPECT_EQ(checkin::Tasks()["collectQuerySamples"].Status, "Error");
}

TEST_F(HandlerTest, SamplingOffReadsTheStreamAndQueuesNothing) {
  Configure([](Options& o) { o.disableSampling = true; });
  SampleQueue q = Handle(stream_);
  // The stream is still read to its end, as the EOF line below shows, so the sending side is not
  // held up while sampling is off.
  EXPECT_EQ(q.size(), 0u);
  EXPECT_EQ(Messages(), (std::vector<Captured>{{LogLevel::Warn, "error reading sample: EOF\n"}}));
}

TEST_F(HandlerTest, ASampleThatCannotBeSentIsDroppedAndReadingGoesOn) {
  const testing::GobStreamParts parts = testing::SplitGobStream(stream_);
  std::string stream = parts.definitions + parts.values[0];
  // A sample of the recorded type (id 65) whose Latency (field 7) is NaN.
  stream += std::string("\x07\xff\x82\x08\xfe\xf8\x7f\x00", 8);
  // A good value after the bad one shows that the decoder is still in step with the stream: the
  // bad sample was read in full and refused only afterwards.
  stream += parts.values[1];
  SampleQueue q = Handle(stream);
  EXPECT_EQ(q.size(), 2u) << "the samples on both sides of the dropped one";
  EXPECT_EQ(Messages(),
            (std::vector<Captured>{
                {LogLevel::Warn, "collectQuerySamples: dropped sample: gob: QuerySample.Latency NaN has no JSON form\n"},
                {LogLevel::Warn, "error reading sample: EOF\n"},
            }));
}

TEST_F(HandlerTest, ACorruptMessageEndsTheConnection) {
  const testing::GobStreamParts parts = testing::SplitGobStream(stream_);
  std::string corrupt = parts.definitions + parts.values[0];
  corrupt += std::string("\x05\xff\xf0\x01\x02\x03", 6);  // a value of an undefined type
  // This value is good but is not reached. Unlike a sample without a JSON form, a message that
  // cannot be decoded ends the reading.
  corrupt += parts.values[1];
  SampleQueue q = Handle(corrupt);
  EXPECT_EQ(q.size(), 1u) << "the sample before the fault was queued, none after it";
  const std::vector<Captured> lines = Messages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].line.starts_with("error reading sample: ")) << lines[0].line;
  // Tells the decoding error from the ordinary end of the stream, which would log the same prefix.
  EXPECT_NE(lines[0].line, "error reading sample: EOF\n");
}

}  // namespace
}  // namespace lk::metricagent
