// The fault matrix: the real agent binary while its node, the hosted API, the
// aggregator or its log misbehave, and while it is stopped at awkward moments.
// Each row checks the same outcomes: no crash, the row's own log line, and a
// stop that ends with status 0 within the shutdown's 5.5-second bound, with
// every observation the sender handled decoded at the sink. Faults that
// other suites already show (a node that goes away and comes back, bad
// answers to the ping, an API that is down, hangs or answers nothing during
// start-up) are not repeated here.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "aggr-receiver/decode.h"
#include "apiclient/fake_api.h"
#include "common.h"
#include "elastic/fake_node.h"
#include "support/process.h"
#include "support/testsupport.h"
#include "support/udp_sink.h"

namespace lk::e2e {
namespace {

using namespace std::chrono_literals;
using apiclient::testing::ApiReply;
using apiclient::testing::ApiRequest;
using apiclient::testing::FakeApi;
using testing::Answer;
using testing::FakeNode;
using testing::Process;
using Clock = std::chrono::steady_clock;

// The shutdown timer, and what a loaded machine may add to it (the process
// ending, the test noticing).
constexpr auto kStopBound = 5500ms;
constexpr auto kStopMargin = 2500ms;
// Generous deadlines for outcomes that take a few ticks.
constexpr auto kSoon = 20s;

constexpr char kStatsPath[] = "/_nodes/_local/stats";
constexpr char kNodePrefix[] = "es.status.node.";
const std::string kExiting = "lk-es-metrics version 1.9.178 exiting on ";
const std::string kNoNode = "getStatus failed: no available connection: no Elasticsearch node available\n";

// What reached a UDP sink, drained by a thread of its own so that nothing
// overflows the socket while the test waits on the agent.
class Delivered {
 public:
  explicit Delivered(int port = 0) : sink_(std::make_unique<testing::UdpSink>(port)) {
    thread_ = std::thread([this] {
      while (!done_) {
        Pump();
        std::this_thread::sleep_for(5ms);
      }
      Pump();
    });
  }
  ~Delivered() { Close(); }

  // Stops reading and closes the socket: the port is closed from now on.
  void Close() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lk(mu_);
    sink_.reset();
  }

  const std::string& address() const { return address_; }
  int port() const { return std::stoi(address_.substr(address_.rfind(':') + 1)); }

  size_t observations() const {
    std::lock_guard<std::mutex> lk(mu_);
    return observations_;
  }
  size_t errors() const {
    std::lock_guard<std::mutex> lk(mu_);
    return errors_;
  }
  // The number of node points received per second.
  std::map<uint32_t, size_t> NodePoints() const {
    std::lock_guard<std::mutex> lk(mu_);
    return node_points_;
  }
  size_t Samples() const { return NodePoints().size(); }

 private:
  void Pump() {
    std::lock_guard<std::mutex> lk(mu_);
    if (!sink_) return;
    for (const std::string& d : sink_->Drain()) {
      if (d.empty()) continue;  // the sender's probe
      std::vector<telemetry::Observation> obs;
      if (aggrreceiver::DecodeBinary(d, obs)) {
        ++errors_;
        continue;
      }
      observations_ += obs.size();
      for (const auto& o : obs) node_points_[o.Timestamp] += o.Name.starts_with(kNodePrefix);
    }
    for (auto it = node_points_.begin(); it != node_points_.end();) {
      it = it->second == 0 ? node_points_.erase(it) : std::next(it);
    }
  }

  mutable std::mutex mu_;
  std::unique_ptr<testing::UdpSink> sink_;
  std::string address_ = sink_->address();
  std::atomic<bool> done_{false};
  std::thread thread_;
  size_t observations_ = 0, errors_ = 0;
  std::map<uint32_t, size_t> node_points_;
};

// The sender's closing statistics line: observations handled and failed writes.
struct SenderTotals {
  bool found = false;
  size_t metrics = 0, writeErrors = 0;
  std::string lastError;
};
SenderTotals SenderExit(const std::string& log) {
  static const std::regex re(R"(\(exiting\): cntMetrics=(\d+)  cntBytes=\d+  cntWrites=\d+  cntWriteErrors=(\d+) \(last error: ([^\n]*)\))");
  std::smatch m;
  SenderTotals t;
  if (!std::regex_search(log, m, re)) return t;
  t.found = true;
  t.metrics = std::stoul(m[1]);
  t.writeErrors = std::stoul(m[2]);
  t.lastError = m[3];
  return t;
}

// The most node points any one second brought: a whole sample.
size_t WholeSample(const std::map<uint32_t, size_t>& points) {
  size_t most = 0;
  for (const auto& [ts, n] : points) most = std::max(most, n);
  return most;
}

// What a stop must end with.
struct StopWant {
  std::vector<int> signals = {SIGTERM};
  std::chrono::milliseconds gap{0};  // between the signals
  std::string event = "[event:sent]";
  std::string extra = "[extra:clean]";
};

class FaultE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(api_.Start());
    stats_ = testing::ReadFile(StatsFile());
    ASSERT_FALSE(stats_.empty());
  }

  // A node on a free port that serves the recorded statistics.
  std::unique_ptr<FakeNode> StartNode() {
    auto node = std::make_unique<FakeNode>();
    EXPECT_TRUE(node->ok());
    node->Route(kStatsPath, Answer{200, stats_, {}});
    return node;
  }

  // A fresh agent with folders of its own, watching `node`, sending to `aggr`
  // (an address), logging to standard error unless `extra` says otherwise.
  std::unique_ptr<Process> StartAgent(const FakeNode* node, const std::string& aggr,
                                       std::vector<std::string> extra = {}, const FakeApi* api = nullptr) {
    const auto home = dir_.path() / ("agent" + std::to_string(++agents_));
    std::filesystem::create_directories(home / "run");
    std::vector<std::string> argv = {LK_ES_METRICS_BINARY,
                                     "--host-id=7",
                                     "--api-token=e2e-token",
                                     "--api-uri=" + (api != nullptr ? api : &api_)->BaseURL(),
                                     "--fetch-config=false",
                                     "--aggr-uri=" + aggr,
                                     "--log-type=stderr",
                                     "--run-dir=" + (home / "run").string(),
                                     "--lock-dir=" + (home / "locks").string()};
    if (node != nullptr) argv.push_back("--binding=127.0.0.1:" + std::to_string(node->port()));
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<Process>(argv);
  }

  // Stops the agent as `want` says and checks the stop: status 0 within the
  // bound, and one exit line with the words wanted. The log to read is
  // standard error unless `log` names a file; "-" reads none.
  void Stop(Process& agent, const StopWant& want = {}, const std::string& log = "") {
    const auto start = Clock::now();
    for (size_t i = 0; i < want.signals.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(want.gap);
      agent.Signal(want.signals[i]);
    }
    const std::optional<int> status = agent.Wait(30s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const std::string text = log.empty() || log == "-" ? agent.Err() : testing::ReadFile(log);
    EXPECT_EQ(status, 0) << text;
    EXPECT_LT(took, kStopBound + kStopMargin) << text;
    if (log == "-") return;
    const std::string word = want.signals.front() == SIGINT ? "interrupt" : "terminated";
    EXPECT_EQ(Count(text, kExiting), 1u) << text;
    EXPECT_TRUE(Contains(text, kExiting + word + " " + want.event + " " + want.extra + "\n")) << text;
  }

  // Every observation the sender handled reached the sink, whole.
  static void ExpectNothingLost(const std::string& log, const Delivered& sink) {
    const SenderTotals sent = SenderExit(log);
    ASSERT_TRUE(sent.found) << log;
    EXPECT_EQ(sent.writeErrors, 0u) << sent.lastError;
    EXPECT_EQ(sink.errors(), 0u);
    // Loopback delivers within sendto; the sink's thread may not have read the last datagrams yet.
    EXPECT_TRUE(WaitUntil([&] { return sink.observations() >= sent.metrics; }, 2s));
    EXPECT_EQ(sink.observations(), sent.metrics) << log;
  }

  std::vector<ApiRequest> Requests(const std::string& path) const { return api_.Requests(path); }

  FakeApi api_;
  testing::TempDir dir_;
  std::string stats_;
  int agents_ = 0;
};

// The node answers the ping but misbehaves on the statistics path. A failed
// poll costs its tick's sample and one warning; an answer that is merely
// large or slow still makes samples.
TEST_F(FaultE2E, NodeMisbehaviours) {
  // A valid answer grown past 16 MiB by a member nobody reads.
  const std::string huge = "{\"padding\":\"" + std::string(16 << 20, 'x') + "\"," + stats_.substr(1);
  const std::string unauthorized =
      R"({"error":{"type":"security_exception","reason":"missing authentication credentials"},"status":401})";
  const struct {
    const char* name;
    Answer answer;
    bool hang;         // the request never gets an answer
    std::string line;  // the warning of each failed poll; empty: samples flow
  } rows[] = {
      {"401", Answer{401, unauthorized, {}}, false, "getStatus failed: elastic: Error 401 (Unauthorized): "},
      {"500", Answer{500, R"({"error":"boom","status":500})", {}}, false,
       "getStatus failed: elastic: Error 500 (Internal Server Error)"},
      {"garbage", Answer{200, "\x01\x02 not json", {}}, false,
       "getStatus failed: invalid character '\\x01' looking for beginning of value\n"},
      {"truncated body", Answer{200, stats_, {}, false, stats_.size() / 2}, false,
       "/_nodes/_local/stats\": transfer closed with "},
      // A transport failure marks the node dead: a tick that comes at once
      // after it fails with the no-node error.
      {"hanging past the 5-second time-out", Answer{}, true,
       "/_nodes/_local/stats\": request timed out after 5s (Client.Timeout exceeded while awaiting headers)\n"},
      {"huge body", Answer{200, huge, {}}, false, ""},
      // About 2.4 seconds per answer, inside the time-out.
      {"very slow body", Answer{200, stats_, {}, false, 0, 400ms, stats_.size() / 6 + 1}, false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto node = StartNode();
    node->Route(kStatsPath, row.answer);
    if (row.hang) node->Hang(kStatsPath);
    Delivered sink;
    auto agent = StartAgent(node.get(), sink.address());
    ASSERT_TRUE(agent->WaitForErr("connected to Elasticsearch 6.8.23", kSoon)) << agent->Err();
    if (row.line.empty()) {
      EXPECT_TRUE(WaitUntil([&] { return sink.Samples() >= 2; }, kSoon)) << agent->Err();
      EXPECT_FALSE(Contains(agent->Err(), "getStatus failed")) << agent->Err();
    } else {
      EXPECT_TRUE(WaitUntil([&] { return Count(agent->Err(), row.line) >= (row.hang ? 1 : 2); }, kSoon))
          << agent->Err();
      EXPECT_EQ(sink.Samples(), 0u);
    }
    Stop(*agent);
    ExpectNothingLost(agent->Err(), sink);
    if (!row.line.empty()) {
      const std::string err = agent->Err();
      EXPECT_EQ(Count(err, "getStatus failed: "), Count(err, row.line) + Count(err, kNoNode)) << err;
    }
  }
}

// The hosted API misbehaves while the agent runs (start-up's configuration
// fetch is off): the failures are logged, the samples flow, and the stop is
// as clean as the API lets the shutdown event be.
TEST_F(FaultE2E, ApiMisbehavioursWhileRunning) {
  ApiReply redirect{302, "", "text/html", {{"Location", "http://127.0.0.1:1/api/elsewhere"}}};
  ApiReply unavailable{503, "<html>upstream unavailable</html>", "text/html"};
  ApiReply garbage{200, "\x01\x02 not json"};
  ApiReply hang;
  hang.hang = true;
  const struct {
    const char* name;
    bool down;                     // nothing listens at the API's address
    std::optional<ApiReply> from;  // every answer from the start
    std::optional<ApiReply> later; // every answer once samples flow
    std::string line;              // in the log
    std::string event;             // the stop's event word
  } rows[] = {
      {"down", true, std::nullopt, std::nullopt, "checkin failed: Post \"http://127.0.0.1:", "[event:sent]"},
      {"answering 503", false, unavailable, std::nullopt, "checkin failed: HTTP Status Code: 503 Service Unavailable", "[event:sent]"},
      {"answering garbage", false, garbage, std::nullopt, "unexpected payload", "[event:sent]"},
      {"redirecting", false, redirect, std::nullopt, "api-client does not follow HTTP redirects", "[event:sent]"},
      // The shutdown event never gets its answer; the orderly stop does not wait for it.
      {"hanging", false, std::nullopt, hang, "", "[event:timeout]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeApi api;
    ASSERT_FALSE(api.Start());
    if (row.from) api.SetDefaultReply(*row.from);
    if (row.down) api.Stop();
    auto node = StartNode();
    Delivered sink;
    auto agent = StartAgent(node.get(), sink.address(), {}, &api);
    EXPECT_TRUE(WaitUntil([&] { return sink.Samples() >= 2; }, kSoon)) << agent->Err();
    if (!row.line.empty()) {
      EXPECT_TRUE(agent->WaitForErr(row.line, kSoon)) << agent->Err();
    }
    if (row.later) api.SetDefaultReply(*row.later);
    Stop(*agent, {.event = row.event});
    ExpectNothingLost(agent->Err(), sink);
    api.Stop();
  }
}

// The same misbehaviours when start-up fetches the configuration: the agent
// ends at once with status 7 and says why. (An API that is down or never
// answers is shown by the start-up and API suites.)
TEST_F(FaultE2E, ApiMisbehavioursAtStartUp) {
  const struct {
    const char* name;
    ApiReply reply;
    std::string line;
  } rows[] = {
      {"answering 503", ApiReply{503, "<html>upstream unavailable</html>", "text/html"}, "503"},
      {"answering garbage", ApiReply{200, "\x01\x02 not json"}, "invalid character"},
      {"redirecting", ApiReply{302, "", "text/html", {{"Location", "http://127.0.0.1:1/api/elsewhere"}}},
       "api-client does not follow HTTP redirects"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    api_.SetDefaultReply(row.reply);
    auto agent = StartAgent(nullptr, "127.0.0.1:9", {"--fetch-config=true"});
    EXPECT_EQ(agent->Wait(kSoon), 7) << agent->Err();
    const std::string err = agent->Err();
    EXPECT_TRUE(Contains(err, "[FATAL] pid[" + std::to_string(agent->pid()) +
                                  "] failed to get config from the API: "))
        << err;
    EXPECT_TRUE(Contains(err, row.line)) << err;
  }
}

// A waiter for the first request for `path` at `node`.
std::function<bool()> Arrived(const FakeNode& node, const std::string& path) {
  return [&node, path] {
    for (const auto& r : node.Requests()) {
      if (r.target == path) return true;
    }
    return false;
  };
}

size_t StatsRequests(const FakeNode& node) {
  size_t n = 0;
  for (const auto& r : node.Requests()) n += r.target == kStatsPath;
  return n;
}

// Stops at awkward moments: each ends within the bound, cleanly, with every
// observation handled before it delivered, and every poll begun made its
// sample.
TEST_F(FaultE2E, StopsAtAwkwardMoments) {
  const Answer slow{200, stats_, {}, false, 0, 400ms, stats_.size() / 6 + 1};
  const struct {
    const char* name;
    std::function<void(FakeNode&)> prepare;
    // Waits for the moment to stop at.
    std::function<void(Process&, FakeNode&, Delivered&)> moment;
    StopWant want;
  } rows[] = {
      // A poll is on the wire, its answer trickling in (about 2.4 seconds):
      // the stop waits for it, and its sample is delivered too.
      {"while collecting", [&](FakeNode& node) { node.Route(kStatsPath, slow); },
       [](Process& agent, FakeNode& node, Delivered& sink) {
         ASSERT_TRUE(WaitUntil([&] { return sink.Samples() >= 1; }, kSoon)) << agent.Err();
         const size_t before = StatsRequests(node);
         ASSERT_TRUE(WaitUntil([&] { return StatsRequests(node) > before; }, kSoon)) << agent.Err();
       },
       {}},
      // The first datagram of a sample has arrived; the rest waits in the
      // sender's pacing queue and must go out before the sender ends.
      {"while draining", nullptr,
       [](Process& agent, FakeNode&, Delivered& sink) {
         ASSERT_TRUE(WaitUntil([&] { return sink.Samples() >= 1; }, kSoon)) << agent.Err();
         const size_t before = sink.Samples();
         const auto deadline = Clock::now() + kSoon;
         while (sink.Samples() == before && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
       },
       {}},
      {"twice in a row", nullptr,
       [](Process& agent, FakeNode&, Delivered& sink) {
         ASSERT_TRUE(WaitUntil([&] { return sink.Samples() >= 1; }, kSoon)) << agent.Err();
       },
       {.signals = {SIGTERM, SIGTERM}}},
      {"interrupted, then terminated during the stop", nullptr,
       [](Process& agent, FakeNode&, Delivered& sink) {
         ASSERT_TRUE(WaitUntil([&] { return sink.Samples() >= 1; }, kSoon)) << agent.Err();
       },
       {.signals = {SIGINT, SIGTERM}, .gap = 300ms}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto node = StartNode();
    if (row.prepare) row.prepare(*node);
    Delivered sink;
    auto agent = StartAgent(node.get(), sink.address());
    row.moment(*agent, *node, sink);
    Stop(*agent, row.want);
    ExpectNothingLost(agent->Err(), sink);
    // The last sample arrived whole, as every one before it.
    const auto points = sink.NodePoints();
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.rbegin()->second, WholeSample(points)) << agent->Err();
    EXPECT_EQ(points.size(), StatsRequests(*node)) << agent->Err();
  }
}

// A stop while the ping of the binding's port hangs: the search gives up
// once the ping has timed out, within the bound, trying no further variation.
TEST_F(FaultE2E, StopWhileConnecting) {
  auto node = StartNode();
  node->Hang("/");
  Delivered sink;
  auto agent = StartAgent(node.get(), sink.address());
  ASSERT_TRUE(WaitUntil(Arrived(*node, "/"), kSoon)) << agent->Err();
  Stop(*agent);
  ExpectNothingLost(agent->Err(), sink);
}

// The observations a receiver printed ("host ts name value kind"): node
// points per second.
std::map<uint32_t, size_t> ReceivedNodePoints(const std::string& out) {
  std::map<uint32_t, size_t> by_ts;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string host, name;
    uint32_t ts = 0;
    if (f >> host >> ts >> name && name.starts_with(kNodePrefix)) ++by_ts[ts];
  }
  return by_ts;
}

// The aggregator goes away and comes back: on its unix-domain socket (the
// receiver removes the socket file as it ends) and on UDP (the port closed,
// then bound again). Delivery resumes; what was sent meanwhile is lost by
// design, and the sender says so in its closing line for the socket.
TEST_F(FaultE2E, AggregatorGoneAndBack) {
  auto node = StartNode();
  {
    SCOPED_TRACE("unix socket removed and restored");
    const std::string path = dir_ / "aggr.sock";
    const auto receiver = [&] {
      auto r = std::make_unique<Process>(std::vector<std::string>{LK_AGGR_RECEIVER_BINARY, "--unix=" + path});
      EXPECT_TRUE(r->WaitForErr("listening unix", kSoon)) << r->Err();
      return r;
    };
    auto first = receiver();
    auto agent = StartAgent(node.get(), path);
    ASSERT_TRUE(WaitUntil([&] { return ReceivedNodePoints(first->Out()).size() >= 2; }, kSoon)) << agent->Err();
    first->Signal(SIGTERM);
    ASSERT_EQ(first->Wait(kSoon), 0);
    ASSERT_FALSE(std::filesystem::exists(path));
    // A few ticks find no aggregator.
    std::this_thread::sleep_for(2500ms);
    auto second = receiver();
    EXPECT_TRUE(WaitUntil([&] { return ReceivedNodePoints(second->Out()).size() >= 2; }, kSoon)) << agent->Err();
    Stop(*agent);
    const SenderTotals sent = SenderExit(agent->Err());
    EXPECT_GE(sent.writeErrors, 1u) << agent->Err();
    EXPECT_EQ(sent.lastError, "UnixClient.Write: cannot connect") << agent->Err();
    second->Signal(SIGTERM);
    ASSERT_EQ(second->Wait(kSoon), 0);
    EXPECT_TRUE(Contains(second->Err(), " 0 errors")) << second->Err();
    const auto before = ReceivedNodePoints(first->Out()), after = ReceivedNodePoints(second->Out());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.rbegin()->second, WholeSample(before)) << "the last sample, queued before the stop";
  }
  {
    SCOPED_TRACE("UDP port closed and opened again");
    auto first = std::make_unique<Delivered>();
    const int port = first->port();
    auto agent = StartAgent(node.get(), first->address());
    ASSERT_TRUE(WaitUntil([&] { return first->Samples() >= 2; }, kSoon)) << agent->Err();
    first->Close();
    std::this_thread::sleep_for(2500ms);
    Delivered second(port);
    EXPECT_TRUE(WaitUntil([&] { return second.Samples() >= 2; }, kSoon)) << agent->Err();
    Stop(*agent);
    const auto before = first->NodePoints(), after = second.NodePoints();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.rbegin()->second, WholeSample(before)) << "the last sample, queued before the stop";
    EXPECT_EQ(second.errors(), 0u);
  }
}

// Makes a directory refuse new entries for the life of the object: mode
// 0500, and where that does not bind (the tests run as root) the immutable
// attribute as well. ok() is false when neither works here.
class ReadOnlyDir {
 public:
  explicit ReadOnlyDir(std::filesystem::path dir) : dir_(std::move(dir)) {
    ::chmod(dir_.c_str(), 0500);
    if (Refuses()) return;
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
  }
  ~ReadOnlyDir() {
    if (immutable_) {
      const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
    }
    ::chmod(dir_.c_str(), 0700);
  }
  bool ok() const { return Refuses(); }

 private:
  // Whether a new file cannot be made in the directory.
  bool Refuses() const {
    const auto probe = dir_ / ".probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
  }

  std::filesystem::path dir_;
  bool immutable_ = false;
};

constexpr char kLogName[] = "lk-es-metrics_7.log";

// The log directory is full: every line is lost, and nothing else is.
TEST_F(FaultE2E, LogDirectoryFull) {
  // Writes to /dev/full fail with "no space left on device".
  const auto logs = dir_.path() / "full";
  std::filesystem::create_directories(logs);
  std::filesystem::create_symlink("/dev/full", logs / kLogName);
  auto node = StartNode();
  Delivered sink;
  auto agent = StartAgent(node.get(), sink.address(), {"--log-type=file", "--log-dir=" + logs.string()});
  EXPECT_TRUE(WaitUntil([&] { return sink.Samples() >= 2; }, kSoon)) << agent->Err();
  Stop(*agent, {}, "-");
  bool stopped = false;
  for (const ApiRequest& r : Requests("/api/v2/events")) {
    stopped = stopped || Contains(r.body, "lk-es-metrics 1.9.178 stopped: signal received (terminated)");
  }
  EXPECT_TRUE(stopped) << "the shutdown event";
  // Every sample was whole, the last one included.
  const auto points = sink.NodePoints();
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points.rbegin()->second, WholeSample(points));
}

// A log directory that takes no new file: at start-up the agent ends with a
// fatal line on standard error; at run time (the log file moved away) its
// lines are lost until the directory takes files again, and then go to a
// fresh file.
TEST_F(FaultE2E, LogDirectoryReadOnly) {
  auto node = StartNode();
  {
    SCOPED_TRACE("at start-up");
    const auto logs = dir_.path() / "ro-start";
    std::filesystem::create_directories(logs);
    ReadOnlyDir ro(logs);
    if (!ro.ok()) GTEST_SKIP() << "neither mode 0500 nor the immutable attribute keeps files out of a folder here";
    auto agent = StartAgent(node.get(), "127.0.0.1:9", {"--log-type=file", "--log-dir=" + logs.string()});
    EXPECT_EQ(agent->Wait(kSoon), 1) << agent->Err();
    EXPECT_TRUE(Contains(agent->Err(), "[FATAL] pid[" + std::to_string(agent->pid()) + "] open " +
                                           (logs / kLogName).string() + ": "))
        << agent->Err();
  }
  {
    SCOPED_TRACE("at run time");
    const auto logs = dir_.path() / "ro-run";
    std::filesystem::create_directories(logs);
    const auto log = logs / kLogName, moved = dir_.path() / "moved.log";
    Delivered sink;
    auto agent = StartAgent(node.get(), sink.address(),
                            {"--log-type=file", "--log-dir=" + logs.string(), "--log-level=6"});
    ASSERT_TRUE(WaitUntil([&] { return sink.Samples() >= 1; }, kSoon)) << testing::ReadFile(log);
    std::filesystem::rename(log, moved);
    {
      ReadOnlyDir ro(logs);
      ASSERT_TRUE(ro.ok());
      const size_t before = sink.Samples();
      EXPECT_TRUE(WaitUntil([&] { return sink.Samples() >= before + 2; }, kSoon)) << testing::ReadFile(moved);
      EXPECT_FALSE(std::filesystem::exists(log));
    }
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(log); }, kSoon));
    Stop(*agent, {}, log.string());
    EXPECT_FALSE(Contains(testing::ReadFile(moved), kExiting));
    ExpectNothingLost(testing::ReadFile(log), sink);
  }
}

}  // namespace
}  // namespace lk::e2e
