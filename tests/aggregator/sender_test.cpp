// The plain sender, the binary sender and its stream loop, and what all
// loops share: sample preparation, statistics, error counting, clean-up.
#include "aggregator/sender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "aggregator/encode.h"
#include "aggregator/fakes.h"
#include "support/udp_sink.h"

namespace lk::aggregator {
namespace {

using telemetry::Observation;
using telemetry::Sample;
using testing::CaptureLogger;
using testing::DecodeMessage;
using ::testing::ElementsAre;
using testing::Event;
using testing::Events;
using ::testing::HasSubstr;
using testing::MakeSample;
using testing::RecordingClient;
using testing::Texts;
using lk::testing::UdpSink;

const TimePoint kStart = TimePoint(std::chrono::seconds(1700000000));

// A metric queue holding `samples`, closed, so that a loop run in the test's
// own thread drains it and returns.
Chan<Sample> ClosedQueue(std::vector<Sample> samples) {
  // The sends run before anything receives, so the buffer must take the whole list. The extra slot
  // keeps the capacity at one or more, even for ClosedQueue({}).
  Chan<Sample> q(samples.size() + 1);
  for (Sample& s : samples) q.send(std::move(s));
  q.close();
  return q;
}

// Polls without waiting and takes the token out of the channel. A test can therefore check the
// same channel twice: after the first true it is empty again, so a second true proves that another
// sender run put its own token there.
bool TokenSent(Chan<int>& exited) {
  int v = 0;
  return exited.try_recv(v) == RecvStatus::value && v == 1;
}

// ---- sample preparation (stream loop) ---------------------------------------

TEST(Senders, SelfMetricIsAddedPerSample) {
  // The agent name becomes part of the metric name: letters go to lower case, and the dash, the
  // space and the exclamation mark each turn into an underscore, so "My Agent!" gives "my_agent_".
  // An empty agent name switches the self-metric off, and so does a sample without points.
  const struct {
    int points;
    std::string agent;
    std::vector<std::string> extra;  // names expected beside the points
  } cases[] = {
      {0, "lk-es-metrics", {}},  // nothing sent, no self-metric
      {3, "lk-es-metrics", {"agents.lk_es_metrics.metrics_sent.count"}},
      {3, "", {}},
      {1, "My Agent!", {"agents.my_agent_.metrics_sent.count"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent + " " + std::to_string(c.points));
    Events ev;
    RecordingClient client(ev, false);
    // The queue is already closed, so the loop drains it and returns in this thread, and the
    // events can be read right after the call without a wait.
    sendBinaryToAggregatorStream(ClosedQueue({MakeSample(7, 100, c.points)}), nullptr, client,
                                 c.agent, RealClock());
    const std::vector<std::string> writes = Texts(ev.Drain(), Event::kWrite);
    if (c.points == 0) {
      EXPECT_TRUE(writes.empty());
      continue;
    }
    ASSERT_EQ(writes.size(), 1u);
    const std::vector<Observation> obs = DecodeMessage(writes[0]);
    // The self-metric travels in the same message as the points it counts: 3 points with an agent
    // name decode to 4 observations, all with the sample's own host and timestamp.
    ASSERT_EQ(obs.size(), static_cast<size_t>(c.points) + c.extra.size());
    for (const Observation& o : obs) {
      EXPECT_EQ(o.Host, 7u);
      EXPECT_EQ(o.Timestamp, 100u);
    }
    if (!c.extra.empty()) {
      // The self-metric comes after the points. Its value leaves itself out, so a sample of 3
      // points reports 3, not 4.
      const Observation& self = obs.back();
      EXPECT_EQ(self.Name, c.extra[0]);
      EXPECT_EQ(self.Value, c.points);
      EXPECT_EQ(self.Type, 'c');
    }
  }
}

TEST(Senders, StreamMessagesHoldEveryPointWithinTheirCapacity) {
  Events ev;
  RecordingClient client(ev, false);
  // 300 points of ~70-byte names: several messages of at most 7735 bytes.
  sendBinaryToAggregatorStream(
      ClosedQueue({MakeSample(1, 2, 300, "es.status.node." + std::string(50, 'n'))}), nullptr,
      client, "a", RealClock());
  // A set, because the points are spread over the messages and must be gathered by name. The 301
  // names expected are the 300 points and one self-metric: a sample split over several messages
  // still gets a single self-metric that covers it.
  std::set<std::string> names;
  size_t messages = 0;
  for (const std::string& w : Texts(ev.Drain(), Event::kWrite)) {
    ++messages;
    EXPECT_LE(w.size(), 7735u);
    for (const Observation& o : DecodeMessage(w)) names.insert(o.Name);
  }
  // The names alone take 20290 bytes (10 of 66, 90 of 67 and 200 of 68), more than the 15470 that
  // two full messages could hold, so fewer than three would mean lost points.
  EXPECT_GE(messages, 3u);
  EXPECT_EQ(names.size(), 301u);
}

TEST(Senders, NamesTooLongForTheBinaryProtocolAreSkipped) {
  Events ev;
  CaptureLogger log(ev);
  RecordingClient client(ev, false);
  Sample s = MakeSample(1, 2, 2);
  // 256 bytes is one more than the longest name accepted. The point is left out and the other two
  // still go in one message. The skip shows up as the last error, yet it raises neither cntMetrics
  // nor cntWriteErrors, because no write failed.
  s.Points.Put({std::string(256, 'x'), 1, telemetry::kTypeLevel});
  sendBinaryToAggregatorStream(ClosedQueue({std::move(s)}), &log, client, "", RealClock());
  const std::vector<Event> evs = ev.Drain();
  const std::vector<std::string> writes = Texts(evs, Event::kWrite);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(DecodeMessage(writes[0]).size(), 2u);
  EXPECT_THAT(
      Texts(evs, Event::kLine),
      ElementsAre("sendBinaryToAggregatorStream(rec) (exiting): cntMetrics=2  cntBytes=" +
                  std::to_string(writes[0].size()) +
                  "  cntWrites=1  cntWriteErrors=0 (last error: skipped 1 metrics with names "
                  "over 255 bytes)"));
}

// ---- write errors -------------------------------------------------------------

TEST(Senders, WriteErrorsAreCountedAndResetTheStream) {
  // Two ways for a write to go wrong: the client reports an error, or it accepts fewer bytes than
  // it was given. A short write counts as an error too, and its text gives both sizes, here 28
  // wanted and 27 sent.
  const struct {
    int fail_writes;
    std::int64_t short_by;
    std::string last_error;
  } cases[] = {
      {0, 0, "<nil>"},
      {2, 0, "write failed"},
      {0, 1, "error sending 1 metrics (28 bytes) to aggregator: sent 27 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_error);
    Events ev;
    CaptureLogger log(ev);
    RecordingClient client(ev, false);
    client.fail_writes = c.fail_writes;
    client.short_by = c.short_by;
    // Two samples of one 2-byte name: two messages of 28 bytes.
    sendBinaryToAggregatorStream(ClosedQueue({MakeSample(1, 2, 1, "x"), MakeSample(1, 2, 1, "y")}),
                                 &log, client, "", RealClock());
    const std::vector<Event> evs = ev.Drain();
    // fail_writes is a number of writes, while short_by shortens every write. With two messages,
    // the second and third cases therefore both come to 2 errors.
    const int errors = c.fail_writes + (c.short_by != 0 ? 2 : 0);
    size_t resets = 0;
    for (const Event& e : evs) resets += e.kind == Event::kReset;
    // One reset per failed write, and none in the clean run. The totals do not depend on the
    // outcome: cntBytes stays at 2 x 28 = 56 and cntWrites at 2, as they count what was attempted.
    EXPECT_EQ(resets, static_cast<size_t>(errors));
    EXPECT_THAT(
        Texts(evs, Event::kLine),
        ElementsAre("sendBinaryToAggregatorStream(rec) (exiting): cntMetrics=2  cntBytes=56  "
                    "cntWrites=2  cntWriteErrors=" +
                    std::to_string(errors) + " (last error: " + c.last_error + ")"));
  }
}

// ---- plain sender ---------------------------------------------------------------

TEST(PlainSender, PacksWholeLinesIntoDatagramsOfAbout508Bytes) {
  // Host 5 and 94-byte names make 100-byte lines: "5 <name> 1 g".
  Sample s;
  s.Host = 5;
  s.Timestamp = 100;
  std::vector<std::string> lines;
  // Each name is "n", three digits and 90 letters, 94 bytes in all; "5 " and " 1 g" add 6. The
  // fixed width makes the datagram sizes below easy to work out.
  for (int i = 0; i < 13; ++i) {
    std::string name = "n" + std::to_string(100 + i) + std::string(90, 'x');
    s.Points.Put({name, 1, telemetry::kTypeLevel});
    lines.push_back("5 " + name + " 1 g");
    ASSERT_EQ(lines.back().size(), 100u);
  }
  // Rebuilds the datagram expected for lines [from, to): newlines between the lines and `tail`
  // after the last one. A full datagram has an empty tail, the final one a newline.
  auto join = [&](int from, int to, const char* tail) {
    std::string d;
    for (int i = from; i < to; ++i) d += lines[i] + (i + 1 < to ? "\n" : tail);
    return d;
  };

  UdpSink sink;
  Events ev;
  CaptureLogger log(ev);
  // The sender gets this channel by value, yet its token is found here afterwards: copies of a
  // Chan share one queue. The capacity of one leaves room for the token, so the sender can finish
  // before the test looks.
  Chan<int> exited(1);
  FakeClock clock(kStart);
  SendToAggregator(ClosedQueue({std::move(s)}), exited, sink.address(), "", &log, clock);

  const std::vector<std::string> datagrams = sink.Drain();
  ASSERT_EQ(datagrams.size(), 3u);
  // Five lines with their newlines make 505 bytes, still under 508, so a sixth is added and the
  // datagram goes out at 605. The threshold thus decides when to stop adding; it is not an upper
  // limit on the size.
  EXPECT_EQ(datagrams[0].size(), 605u);  // 6 lines joined by 5 newlines
  EXPECT_EQ(datagrams[0], join(0, 6, ""));
  EXPECT_EQ(datagrams[1], join(6, 12, ""));
  EXPECT_EQ(datagrams[2], join(12, 13, "\n"));  // the last one ends in a newline
  // cntBytes is the sum of the three datagrams, newlines included: 605 + 605 + 101 = 1311.
  EXPECT_THAT(
      Texts(ev.Drain(), Event::kLine),
      ElementsAre("SendToAggregator(" + sink.address() +
                  ") (exiting): cntMetrics=13  cntBytes=1311  cntWrites=3  cntWriteErrors=0 "
                  "(last error: <nil>)"));
  EXPECT_TRUE(TokenSent(exited));
}

TEST(PlainSender, ALineOf508BytesOrMoreTravelsAlone) {
  Sample s;
  s.Timestamp = 1;
  // The long line does not open a datagram of its own: it joins the one already begun by "a",
  // which then goes out at 6 + 524 = 530 bytes. What stays apart is the line after it, "c", which
  // starts the next datagram.
  const std::string big(520, 'b');
  s.Points.Put({"a", 1, telemetry::kTypeCount});
  s.Points.Put({big, 2, telemetry::kTypeCount});
  s.Points.Put({"c", 3, telemetry::kTypeCount});
  UdpSink sink;
  SendToAggregator(ClosedQueue({std::move(s)}), std::nullopt, sink.address(), "", nullptr,
                   RealClock());
  EXPECT_THAT(sink.Drain(), ElementsAre("a 1 c\n" + big + " 2 c", "c 3 c\n"));
}

TEST(PlainSender, FailedDatagramIsCountedAndNotResent) {
  Sample s;
  s.Timestamp = 1;
  // The first line is 70004 bytes, over what UDP can carry, so the write fails and the loop goes
  // on with the next line. The failed datagram still enters the totals: 70004 + 7 = 70011 bytes, 2
  // writes and 2 metrics, though just "ok" arrives.
  s.Points.Put({std::string(70000, 'n'), 1, telemetry::kTypeCount});  // beyond any datagram
  s.Points.Put({"ok", 2, telemetry::kTypeCount});
  UdpSink sink;
  Events ev;
  CaptureLogger log(ev);
  SendToAggregator(ClosedQueue({std::move(s)}), std::nullopt, sink.address(), "", &log,
                   RealClock());
  EXPECT_THAT(sink.Drain(), ElementsAre("ok 2 c\n"));
  EXPECT_THAT(Texts(ev.Drain(), Event::kLine),
              ElementsAre("SendToAggregator(" + sink.address() +
                          ") (exiting): cntMetrics=2  cntBytes=70011  cntWrites=2  "
                          "cntWriteErrors=1 (last error: write udp " +
                          sink.address() + ": message too long)"));
}

TEST(PlainSender, SelfMetricAndCaptureClient) {
  // This address makes the sender write to a buffer that TestDummyOutput() reads, with no socket
  // involved. The second sample has no points and so adds neither a line nor a self-metric.
  SendToAggregator(ClosedQueue({MakeSample(9, 1, 2, "m"), MakeSample(9, 2, 0)}), std::nullopt,
                   "STA_test_dummy", "lk-es-metrics", nullptr, RealClock(), {});
  EXPECT_EQ(TestDummyOutput(),
            "9 m0 0 g\n9 m1 1 g\n9 agents.lk_es_metrics.metrics_sent.count 2 c\n");
}

// ---- failures and the sender-exited token ----------------------------------------------

using SenderFn = void (*)(Chan<Sample>, std::optional<Chan<int>>, const std::string&,
                          const std::string&, Logger*, Clock&, const SideWork&);

// Lets one test body run over both senders. A function pointer carries no default arguments, so
// calls through `fn` must spell out the side work as {}, which direct calls may leave out.
struct NamedSender {
  const char* name;
  SenderFn fn;
};
const NamedSender kSenders[] = {{"SendToAggregator", SendToAggregator},
                                {"SendBinaryToAggregator", SendBinaryToAggregator}};

TEST(Senders, ClientCreationFailureEndsTheSender) {
  for (const NamedSender& s : kSenders) {
    SCOPED_TRACE(s.name);
    // Without a logger: an exception.
    Chan<int> exited(1);
    try {
      // An address without a port makes the client creation fail before the queue matters. Without
      // a logger the exception has just the short text; the logged form below also names the
      // address and the cause.
      s.fn(ClosedQueue({}), exited, "127.0.0.1", "a", nullptr, RealClock(), {});
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "unable to create client");
    }
    // The token must be there even when the sender leaves by an exception, or whoever waits for it
    // would hang. Taking it here also empties the channel for the second half.
    EXPECT_TRUE(TokenSent(exited));

    // With a logger: its Fatalln (which ends the process; the test logger throws).
    Events ev;
    CaptureLogger log(ev);
    EXPECT_THROW(s.fn(ClosedQueue({}), exited, "127.0.0.1", "a", &log, RealClock(), {}),
                 testing::FatalCalled);
    EXPECT_THAT(Texts(ev.Drain(), Event::kLine),
                ElementsAre("unable to create client for 127.0.0.1 : address 127.0.0.1: missing "
                            "port in address\n"));
    EXPECT_TRUE(TokenSent(exited));
  }
}

TEST(PlainSender, RefusesAStreamClient) {
  Chan<int> exited(1);
  try {
    // The path leads to a stream client, which the plain sender turns down. That nothing exists at
    // the path does not matter: the refusal is a logic_error, not the failed creation tested
    // above.
    SendToAggregator(ClosedQueue({}), exited, "/nonexistent/ipc.gob", "", nullptr, RealClock(), {});
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "plain over unix socket not yet supported");
  }
  EXPECT_TRUE(TokenSent(exited));
}

TEST(PlainSender, UnimplementedKindEndsTheSender) {
  Sample s = MakeSample(1, 1, 1);
  // A kind the plain format has no line for. The exception leaves the sender, and the token is put
  // all the same.
  s.Points.Put({"q", 1, 'x'});
  Chan<int> exited(1);
  EXPECT_THROW(SendToAggregator(ClosedQueue({std::move(s)}), exited, "STA_test_dummy", "", nullptr,
                                RealClock()),
               UnimplementedTypeError);
  EXPECT_TRUE(TokenSent(exited));
}

TEST(Senders, NormalEndPutsOneTokenWithoutWaiting) {
  for (const NamedSender& s : kSenders) {
    SCOPED_TRACE(s.name);
    Chan<int> exited(1);
    FakeClock clock(kStart);
    // The sender needs its own thread because the binary one waits on the fake clock at the start,
    // and this thread has to move that clock. The plain sender has no such wait, hence the check
    // on the name.
    std::thread t([&] { s.fn(ClosedQueue({}), exited, "STA_test_dummy", "", nullptr, clock, {}); });
    if (std::string(s.name) == "SendBinaryToAggregator") testing::PassInitialDelay(clock);
    EXPECT_EQ(exited.recv(), 1);
    t.join();
    // A token still waiting stands for the next one: the sender does not block.
    exited.send(1);
    std::thread again([&] { s.fn(ClosedQueue({}), exited, "STA_test_dummy", "", nullptr, clock, {}); });
    if (std::string(s.name) == "SendBinaryToAggregator") testing::PassInitialDelay(clock);
    // The channel is already full when this sender ends. If it waited for room, the join would
    // never return; instead it leaves the old token in place, and one token is found below.
    again.join();
    EXPECT_TRUE(TokenSent(exited));
  }
}

// ---- statistics --------------------------------------------------------------------------

TEST(Senders, StatisticsEvery600SecondsThenReset) {
  Events ev;
  CaptureLogger log(ev);
  RecordingClient client(ev, false);
  FakeClock clock(kStart);
  Chan<Sample> metrics(4);
  std::thread t([&] { sendBinaryToAggregatorStream(metrics, &log, client, "", clock); });

  metrics.send(MakeSample(1, 1, 1, "x"));
  // Waiting for the write shows that the loop has taken the sample. The wait for the timer that
  // follows matters as well: advancing the clock before the timer is set would shift the 600
  // seconds.
  EXPECT_EQ(ev.Next().kind, Event::kWrite);
  clock.WaitForTimers(1);
  clock.Advance(std::chrono::seconds(599));
  metrics.send(MakeSample(1, 1, 1, "y"));
  EXPECT_EQ(ev.Next().kind, Event::kWrite);  // no statistics line before 600 s
  clock.Advance(std::chrono::seconds(1));
  Event line = ev.Next();
  EXPECT_EQ(line.kind, Event::kLine);
  EXPECT_EQ(
      line.text,
      "sendBinaryToAggregatorStream(rec): cntMetrics=2  cntBytes=56  cntWrites=2  cntWriteErrors=0 "
      "(last error: <nil>)");

  // The line just logged has set the counters back to zero, so the exit line reports this sample
  // alone: 1 metric of 28 bytes, not 3 of 84.
  metrics.send(MakeSample(1, 1, 1, "z"));
  EXPECT_EQ(ev.Next().kind, Event::kWrite);
  metrics.close();
  line = ev.Next();
  EXPECT_EQ(line.text,
            "sendBinaryToAggregatorStream(rec) (exiting): cntMetrics=1  cntBytes=28  cntWrites=1  "
            "cntWriteErrors=0 (last error: <nil>)");
  // The join comes first because the timer is stopped by the sender's thread on its way out.
  t.join();
  EXPECT_EQ(clock.Timers(), 0u);  // the statistics timer is stopped
}

TEST(Senders, SideWorkSamplesAreSentAsQueuedOnes) {
  Events ev;
  RecordingClient client(ev, false);
  Chan<Sample> metrics(4), side(4);
  // Written by the loop's thread and read here after the join, so it needs no lock. The value 1
  // shows that the closed channel is seen once; a case left enabled would fire again and again,
  // since a closed channel is always ready.
  int closedSeen = 0;
  std::thread t([&] {
    sendBinaryToAggregatorStream(metrics, nullptr, client, "agent", RealClock(), testing::SideQueue(side, closedSeen));
  });
  side.send(MakeSample(1, 1, 1, "side"));
  Event e = ev.Next();
  ASSERT_EQ(e.kind, Event::kWrite);
  std::vector<std::string> names;
  for (const Observation& o : DecodeMessage(e.text)) names.push_back(o.Name);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("side0", "agents.agent.metrics_sent.count"));

  side.close();  // disables its case; the loop goes on with the queue
  metrics.send(MakeSample(1, 1, 1, "queued"));
  EXPECT_EQ(ev.Next().kind, Event::kWrite);
  metrics.close();
  t.join();
  EXPECT_EQ(closedSeen, 1);
}

}  // namespace
}  // namespace lk::aggregator
