/*
 * Drives ConnectToDB, the search for a working database login, and checks when it fetches
 * credentials, what it tries and what it reports. Run starts the search on a second thread and
 * moves a fake clock only while the search is waiting, so pauses cost no real time and can be
 * checked to the second. TimedTransport plays the API and records its requests; FakeConnector
 * plays the driver and notes the check-in and feature state at each attempt. Options, features,
 * check-in tasks and the count of searches belong to the process, so the fixture resets them, and
 * tests with several searches reset the count again when each must act as the first.
 */
#include "agents/metricagent/connect_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "agents/checkin/checkin.h"
#include "agents/features/features.h"
#include "agents/metricagent/features_init.h"
#include "agents/metricagent/options.h"
#include "apiclient/client.h"
#include "apiclient/recording_transport.h"
#include "log/capture.h"
#include "support/testsupport.h"

namespace lk::metricagent {
namespace {

using apiclient::testing::CannedReply;
using apiclient::testing::RecordedRequest;
using apiclient::testing::RecordingTransport;
using log::LogLevel;
using log::testing::Captured;
using std::chrono::seconds;

// FakeConnector returns this for every failed attempt, and the tests expect it back word for word
// in the fatal line and the assert message.
constexpr char kRefused[] = "dial tcp 127.0.0.1:9200: connect: connection refused";

// Records when each request came (on the search's clock) and answers the
// credential fetches from a script, one reply each, before the replies set
// by path.
class TimedTransport : public RecordingTransport {
 public:
  // Keeps a reference, so the clock must outlive the transport; the fixture declares them in that
  // order.
  explicit TimedTransport(Clock& clock) : clock_(clock) {}

  void ScriptCredentials(std::vector<CannedReply> replies) {
    // The test thread fills the script while RoundTrip may run on the search's thread, hence the
    // lock. A new script replaces what was left of the old one.
    std::lock_guard<std::mutex> lk(mu_);
    script_.assign(replies.begin(), replies.end());
  }
  // Seconds after `start` of every credential fetch.
  std::vector<int64_t> FetchTimes(TimePoint start) const {
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<int64_t> out;
    for (const TimePoint t : fetchTimes_) out.push_back(std::chrono::duration_cast<seconds>(t - start).count());
    return out;
  }

  Error RoundTrip(const Context& ctx, const xnet::Request& req, xnet::Response& resp) override {
    // Counts only reads. The PUT that stores a monitoring user goes to the same path, and must
    // neither use up a scripted reply nor appear among the fetch times.
    if (req.method == "GET" && req.url.find("/credentials?") != std::string::npos) {
      std::lock_guard<std::mutex> lk(mu_);
      fetchTimes_.push_back(clock_.Now());
      if (!script_.empty()) {
        // The reply stays set for the path, so once the script is used up the last scripted answer
        // repeats.
        SetReply("/credentials", script_.front());
        script_.pop_front();
      }
    }
    // The guard's scope has ended here, so the base class answers without mu_ held by this method.
    return RecordingTransport::RoundTrip(ctx, req, resp);
  }

 private:
  Clock& clock_;
  mutable std::mutex mu_;
  std::deque<CannedReply> script_;
  std::vector<TimePoint> fetchTimes_;
};

// A driver that fails until its `succeedAt`-th attempt and notes what it
// was given and how the search's state and feature read at each attempt.
class FakeConnector : public Connector {
 public:
  // A snapshot taken on entry to an attempt, so it shows the state the search had published before
  // it knew the outcome.
  struct Try {
    Params params;
    std::string checkin;  // the word of "connectToDB"
    std::string feature;  // state, severity and text of "DB Connection"
  };

  std::string HostType() override { return "es"; }
  // Records the call before deciding, which makes setups.size() the number of this call counted
  // from one. With setupFailures at 3, calls one to three return setupError and the fourth hands
  // out monitoringUser.
  Error SetupUser(const Params& params, const std::string& binding, Params& out) override {
    setups.push_back(params);
    if (clock) setupTimes.push_back(clock->Now());
    if (setupError && setups.size() <= setupFailures) return setupError;
    out = monitoringUser;
    return Error();
  }
  // The attempt is recorded first, so tries.size() includes it and succeedAt counts from one. On
  // success the returned parameters differ from the given ones in an emptied "db", which lets a
  // test tell whether the connection reports what the driver used or what it was handed.
  Attempt TryConnecting(Params& params, const std::string& binding) override {
    tries.push_back({params, checkin::Tasks()["connectToDB"].Status, FeatureNow()});
    bindings.push_back(binding);
    // Closed before the result is decided, so a failing attempt returns with the stop already
    // requested.
    if (stopDuringTry) stopDuringTry->close();
    if (tries.size() < succeedAt) return Attempt{nullptr, Error(kRefused), {}};
    Params used = params;
    used["db"] = "";
    return Attempt{std::make_shared<int>(42), Error(), used};
  }

  // Joins the three parts with slashes, and an empty text leaves a trailing one: "Ok/info/". The
  // word "none" means the feature is not registered.
  static std::string FeatureNow() {
    for (const auto& f : features::List()) {
      if (f.Name == kDBConnectionFeature) return f.State + "/" + f.Severity + "/" + f.StateExtra;
    }
    return "none";
  }

  size_t succeedAt = 1;
  std::optional<Signal> stopDuringTry;  // closed during each attempt
  // Left unset, it tests false and setup succeeds.
  Error setupError;
  size_t setupFailures = SIZE_MAX;  // how many SetupUser calls fail with setupError
  Clock* clock = nullptr;           // for setupTimes
  std::vector<TimePoint> setupTimes;
  // Handed out by a successful SetupUser. Its password serves as a marker too: it must appear in
  // the stored credentials but in no log line.
  Params monitoringUser{{"host", "127.0.0.1"}, {"port", "9200"}, {"user", "monitor"}, {"pass", "m0nitorpw"}};
  std::vector<Try> tries;
  std::vector<Params> setups;
  std::vector<std::string> bindings;
};

// The credential type travels in a response header, not in the body; the search later reports it
// as the "source" of the parameters.
CannedReply Creds(const std::string& body, const std::string& type) {
  CannedReply r;
  r.body = body;
  r.header = {{"X-Lk-Meta-Credential-Type", type}};
  return r;
}

CannedReply Status(int status) {
  CannedReply r;
  r.status = status;
  r.body = "{}";
  return r;
}

// Holds the fake clock, transport and API client of one test and saves the options around it.
// Tests set up replies, options and connector first, then call Run, and look at logs and requests
// after it has returned.
class ConnectToDBTest : public log::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // Copied before the first change, so TearDown can put the whole set back whatever a test
    // altered.
    saved_ = Opts();
    Options& o = MutableOpts();
    o.fetchConfig = true;
    o.hostId = 7;
    o.binding = "";
    o.credentialsFile = "";
    checkin::ResetForTesting();
    features::ResetForTesting();
    // Must follow the reset, as it registers the "DB Connection" feature that attempts read;
    // without it FeatureNow would return "none".
    InitFeatures("lk-es-metrics", nullptr);
    // Makes the next search count as the first of the process, the one that logs the credential
    // sources and triggers the extra check-in.
    ResetSearchCountForTesting();
    // By default the API has no credentials, so a test that sets up nothing ends with the
    // defaults.
    transport_->SetReply("/credentials", Status(404));
  }
  void TearDown() override {
    features::ResetForTesting();
    checkin::ResetForTesting();
    MutableOpts() = saved_;
    LogTest::TearDown();
  }

  // The callbacks capture the fixture, so the environment must not be used after the test has
  // ended.
  SearchEnv Env() {
    SearchEnv env;
    env.clock = &searchClock_;
    env.uptime = [this] {
      // Uptime follows the fake clock: with a start value of 100 and 228 seconds passed, the
      // search reads 328.
      return uptimeAtStart_ + static_cast<uint32_t>(std::chrono::duration_cast<seconds>(searchClock_.Now() - start_).count());
    };
    env.api = api_;
    env.checkinNow = [this] { ++checkins_; };
    return env;
  }

  // Runs the search, letting its clock move one second at a time only while
  // it waits; with `closeAfter`, closes the exit request once the clock has
  // moved that far and stops moving it.
  Connection Run(FakeConnector& connector, std::optional<seconds> closeAfter = std::nullopt) {
    Signal exit;
    std::atomic<bool> done{false};
    Connection result;
    // The search blocks in its pauses, so the clock has to be moved from another thread, which is
    // this one.
    std::thread search([&] {
      result = ConnectToDB(connector, defaults_, exit, Env());
      done = true;
    });
    bool closed = false;
    while (!done) {
      // Tested ahead of the branch that advances, so the clock stops exactly at the limit: with 3
      // seconds it moves three times and then the exit request is closed.
      if (closeAfter && !closed && searchClock_.Now() - start_ >= *closeAfter) {
        exit.close();
        closed = true;  // from now on the clock stands still
        closedAt_ = searchClock_.Now();
      } else if (!closed && searchClock_.Now() - start_ > std::chrono::hours(1)) {
        // ADD_FAILURE does not leave the function. That matters, because the thread must still be
        // stopped and joined; destroying a joinable std::thread ends the process.
        ADD_FAILURE() << "the search goes on and on";
        exit.close();
        closed = true;
      } else if (!closed && searchClock_.Timers() > 0) {
        // A pending timer shows that the search is waiting. Moving the clock at other moments
        // would shift the fetch times and assert timestamps that the tests compare exactly.
        searchClock_.Advance(seconds(1));
      } else {
        std::this_thread::yield();
      }
    }
    // The result is written by the other thread and is read only after this join.
    search.join();
    return result;
  }

  void WriteCredsFile(const std::string& content) {
    const std::string path = dir_ / "creds.json";
    // The file is limited to its owner with mode 0600 before the option points the search at it.
    lk::testing::WriteFile(path, content);
    ::chmod(path.c_str(), 0600);
    MutableOpts().credentialsFile = path;
  }

  std::vector<std::string> AssertBodies() const {
    std::vector<std::string> out;
    for (const auto& r : transport_->ToPath("/asserts/asserts")) {
      // Checked here so that each test that reads the bodies also verifies the method.
      EXPECT_EQ(r.method, "POST");
      out.push_back(r.decodedBody);
    }
    return out;
  }
  // Builds the one-element JSON array expected for an assert sent `at` seconds after the start: at
  // 5 the timestamp is 1704462132. The message is inserted without escaping, so it must not
  // contain quotes or backslashes.
  std::string AssertBody(int64_t at, bool passed, const std::string& message, const std::string& severity) const {
    const int64_t ts = std::chrono::duration_cast<seconds>(start_.time_since_epoch()).count() + at;
    return "[{\"id\":0,\"host\":7,\"assertType\":0,\"checkTs\":" + std::to_string(ts) +
           ",\"lastSeen\":0,\"passed\":" + (passed ? "true" : "false") +
           ",\"suppressed\":0,\"userSuppressed\":0,\"condition\":\"agent.db.connection\",\"message\":\"" + message +
           "\",\"severity\":\"" + severity + "\"}]";
  }
  // The texts of the captured lines at `level` (after tag and pid).
  static std::vector<std::string> Texts(const std::vector<Captured>& lines, LogLevel level) {
    std::vector<std::string> out;
    const std::string head = log::testing::kHeader + "[" + std::string(log::String(level)) + "] " + log::testing::Pid();
    for (const auto& l : lines) {
      // The size of a compressed request body is no concern here.
      static const std::regex kSending("\\[sending [0-9]+ bytes\\]");
      // Lines at the right level but with another head are skipped, so a changed log format shows
      // up as missing texts.
      if (l.level == level && l.line.starts_with(head)) {
        out.push_back(std::regex_replace(l.line.substr(head.size()), kSending, "[sending N bytes]"));
      }
    }
    return out;
  }
  // Fails when `secret` shows in a log line or an assert.
  void ExpectHidden(const std::vector<Captured>& lines, const std::string& secret) const {
    // Looks at lines of all captured levels; tests that switch to Debug therefore cover the dump
    // of the base credentials as well.
    for (const auto& l : lines) EXPECT_EQ(l.line.find(secret), std::string::npos) << l.line;
    for (const auto& b : AssertBodies()) EXPECT_EQ(b.find(secret), std::string::npos) << b;
  }

  // The order of the next members matters: the clock is initialised from start_, the transport
  // from the clock, and the client from the transport.
  const TimePoint start_ = TimePoint(seconds(1704462127));
  FakeClock searchClock_{start_};
  // One second lies well inside the first 300, during which failures with the defaults alone raise
  // no assert.
  uint32_t uptimeAtStart_ = 1;
  std::shared_ptr<TimedTransport> transport_ = std::make_shared<TimedTransport>(searchClock_);
  std::shared_ptr<apiclient::Client> api_ = apiclient::Client::New("tok", transport_);
  Params defaults_{{"host", "127.0.0.1"}, {"port", "9200"}};
  int checkins_ = 0;
  // Set only when Run closes the exit request because of closeAfter.
  TimePoint closedAt_{};
  lk::testing::TempDir dir_;

 private:
  Options saved_;
};

TEST_F(ConnectToDBTest, WithoutFetchConfigAFailureEndsTheProcessWithStatus2) {
  // Runs the child by starting the test program anew, so the whole test body up to the death check
  // is executed again there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MutableOpts().fetchConfig = false;
  WriteCredsFile(R"({"host": "127.0.0.1", "port": "9200", "user": "u", "pass": "s3cret"})");
  FakeConnector connector;
  // A second attempt would succeed, so a search that wrongly went on would not end with status 2.
  connector.succeedAt = 2;
  // The log is turned to standard error inside the child, where the pattern can see it. The
  // pattern also demands that the password is shown as asterisks. ConnectToDB is called directly
  // because the process ends before a pause would need the clock moved.
  EXPECT_EXIT(
      {
        log::SetOutput(log::StderrOutput());
        ConnectToDB(connector, defaults_, Signal(), Env());
      },
      ::testing::ExitedWithCode(2),
      "^2024/01/05 15:42:07 \\[INFO\\] pid\\[[0-9]+\\] credentials sources: \\[file\\] 1 credentials, "
      "\\[file\\] using catch-all \\(host,pass,port,user\\)\n"
      "2024/01/05 15:42:07 \\[FATAL\\] pid\\[[0-9]+\\] cannot connect to db @ \\{u:\\*\\*\\*\\*@127\\.0\\.0\\.1:9200/\\} "
      "\\+ \\{\\} : dial tcp 127\\.0\\.0\\.1:9200: connect: connection refused\n$");
}

// A stop that comes while an attempt runs ends the search when the attempt
// fails: no fatal exit without fetch-config, no assert, no further cycle.
TEST_F(ConnectToDBTest, AStopDuringAFailingAttemptEndsTheSearch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  MutableOpts().fetchConfig = false;
  WriteCredsFile(R"({"host": "127.0.0.1", "port": "9200", "user": "u", "pass": "s3cret"})");
  // The child sums up its checks in its exit status: 0 needs no handle, exactly one attempt and no
  // assert. The fatal path's status 2 would fail the test as well.
  EXPECT_EXIT(
      {
        FakeConnector connector;
        connector.succeedAt = 2;
        Signal exit;
        connector.stopDuringTry = exit;
        const Connection c = ConnectToDB(connector, defaults_, exit, Env());
        std::exit(!c.handle && connector.tries.size() == 1 && AssertBodies().empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ConnectToDBTest, WithoutCredentialsTheDefaultsAreTriedAtOnceThenAfterGrowingPauses) {
  FakeConnector connector;
  connector.succeedAt = 6;
  const Connection c = Run(connector);
  ASSERT_TRUE(c.handle);
  EXPECT_EQ(*HandleAs<int>(c.handle), 42);
  // Pauses of 5, 10, 30, 61 and 61 seconds between the fetches.
  EXPECT_EQ(transport_->FetchTimes(start_), (std::vector<int64_t>{0, 5, 15, 45, 106, 167}));
  ASSERT_EQ(connector.tries.size(), 6u);
  // With nothing from a file or the API, the defaults are passed on untouched, without even a
  // "source" entry.
  for (const auto& t : connector.tries) EXPECT_EQ(t.params, defaults_);
  EXPECT_EQ(transport_->ToPath("/credentials")[0].url.substr(transport_->ToPath("/credentials")[0].url.find("/v2/")),
            "/v2/hosts/7/credentials?type=es");
  // The search reads as unfinished from its second cycle on.
  EXPECT_EQ(connector.tries[0].checkin, "Started");
  // During the first attempt nothing has failed yet, so the feature still reads as it was
  // registered.
  EXPECT_EQ(connector.tries[0].feature, "Initializing/info/");
  for (size_t i = 1; i < connector.tries.size(); ++i) {
    EXPECT_EQ(connector.tries[i].checkin, "Unfinished");
    EXPECT_EQ(connector.tries[i].feature, "SetupRequired/error/Can't connect to DB; check credentials");
  }
  // A success clears the error left by the five failed cycles.
  EXPECT_EQ(FakeConnector::FeatureNow(), "Ok/info/");
  EXPECT_EQ(checkin::Tasks()["connectToDB"].Status, "ExitedOK");
  // The same API error is logged once; the notes (none) once.
  const std::vector<Captured> lines = Lines();
  EXPECT_EQ(Texts(lines, LogLevel::Warn),
            std::vector<std::string>{"ConnectToDB: HTTP 404 can't get credentials: HTTP Status Code: 404 Not Found "
                                     "[sending N bytes]\n"});
  // The text is empty after the colon, as there is no file and the API answered with an error, yet
  // it is logged once.
  EXPECT_EQ(Texts(lines, LogLevel::Info), std::vector<std::string>{"credentials sources: \n"});
  // One call for the whole search, not one for each of its six cycles.
  EXPECT_EQ(checkins_, 1);
}

TEST_F(ConnectToDBTest, TheExitRequestEndsAPauseAtOnce) {
  FakeConnector connector;
  connector.succeedAt = 100;
  const Connection c = Run(connector, seconds(3));  // during the first 5-second pause
  EXPECT_FALSE(c.handle);
  // The clock has stood still since the request was closed, so the search must have been woken by
  // it, with two of the five seconds left.
  EXPECT_EQ(searchClock_.Now(), closedAt_);
  // The abandoned pause must take its timer with it.
  EXPECT_EQ(searchClock_.Timers(), 0u);
  EXPECT_EQ(connector.tries.size(), 1u);
  EXPECT_EQ(transport_->FetchTimes(start_), std::vector<int64_t>{0});
  EXPECT_TRUE(AssertBodies().empty());
  // "Exited" marks an end without a connection, in contrast to "ExitedOK".
  EXPECT_EQ(checkin::Tasks()["connectToDB"].Status, "Exited");
  EXPECT_EQ(checkins_, 0);
}

TEST_F(ConnectToDBTest, FileKeysWinOverTheAPICredentialsTheyMatch) {
  SetLevel(LogLevel::Debug);
  // The key names the same host and port as the API's answer below, and that match makes the
  // file's user and password replace the API's. The remaining values, such as "db", still come
  // from the API.
  WriteCredsFile(R"({"10.0.0.5:9200": {"user": "fileuser", "pass": "filepass"}})");
  transport_->SetReply("/credentials", Creds(R"({"host": "10.0.0.5", "port": "9200", "user": "apiuser",
                                                  "pass": "apipass", "db": "x"})",
                                             "monitoring"));
  FakeConnector connector;
  const Connection c = Run(connector);
  ASSERT_TRUE(c.handle);
  // "source" turns to "file" once the file has supplied the login, and "source_db" keeps the
  // database name the API gave.
  const Params want{{"host", "10.0.0.5"}, {"port", "9200"},   {"user", "fileuser"},  {"pass", "filepass"},
                    {"db", "x"},          {"source", "file"}, {"source_db", "x"}};
  ASSERT_EQ(connector.tries.size(), 1u);
  EXPECT_EQ(connector.tries[0].params, want);
  Params used = want;
  // The connection carries the parameters the driver reported back, not those it was handed.
  used["db"] = "";
  EXPECT_EQ(c.params, used);

  const std::vector<Captured> lines = Lines();
  EXPECT_EQ(Texts(lines, LogLevel::Info),
            std::vector<std::string>{"credentials sources: [file] 1 credentials, [api] monitoring "
                                     "(db,host,pass,port,user), [file] API 10.0.0.5:9200 matches (pass,user)\n"});
  EXPECT_EQ(Texts(lines, LogLevel::Debug),
            (std::vector<std::string>{
                "checkin start for connectToDB\n",
                "base credentials: map[string]string{\"db\":\"x\", \"host\":\"10.0.0.5\", \"pass\":\"****\", "
                "\"port\":\"9200\", \"source\":\"file\", \"source_db\":\"x\", \"user\":\"fileuser\"}\n"}));
  EXPECT_EQ(AssertBodies(),
            std::vector<std::string>{AssertBody(0, true, "Connected to the database successfully.", "warn")});
  EXPECT_EQ(FakeConnector::FeatureNow(), "Ok/info/");
  EXPECT_EQ(checkin::Tasks()["connectToDB"].Status, "ExitedOK");
  EXPECT_EQ(checkins_, 1);
  ExpectHidden(lines, "filepass");
  ExpectHidden(lines, "apipass");
}

TEST_F(ConnectToDBTest, RootCredentialsBecomeAMonitoringUserUnlessFromTheEnvironment) {
  // Both sets are flagged as root, so the type alone decides: "environment" is tried as it is,
  // "admin" goes through SetupUser first.
  const struct {
    const char* type;
    bool setup;
  } cases[] = {{"environment", false}, {"admin", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Drops the previous case's requests, so the counts below refer to this search alone.
    transport_->ClearRequests();
    ResetSearchCountForTesting();
    transport_->SetReply("/credentials",
                         Creds(R"({"host": "127.0.0.1", "port": "9200", "user": "root", "pass": "r00tpw",
                                   "root": "true"})",
                               c.type));
    FakeConnector connector;
    ASSERT_TRUE(Run(connector).handle);
    ASSERT_EQ(connector.setups.size(), c.setup ? 1u : 0u);
    ASSERT_EQ(connector.tries.size(), 1u);
    const auto stored = transport_->ToPath("/credentials");
    if (c.setup) {
      EXPECT_EQ(connector.setups[0].at("source"), "admin");
      // The new user replaces the root set entirely; neither "root" nor "source" is carried over.
      EXPECT_EQ(connector.tries[0].params, connector.monitoringUser);
      // The first request is the fetch and the second stores the new user, so the size is asserted
      // before stored[1] is read.
      ASSERT_EQ(stored.size(), 2u);
      EXPECT_EQ(stored[1].method, "PUT");
      EXPECT_EQ(stored[1].decodedBody,
                R"({"host":"127.0.0.1","pass":"m0nitorpw","port":"9200","user":"monitor"})");
    } else {
      EXPECT_EQ(connector.tries[0].params.at("user"), "root");
      EXPECT_EQ(stored.size(), 1u);
    }
    const std::vector<Captured> lines = Lines();
    ExpectHidden(lines, "r00tpw");
    ExpectHidden(lines, "m0nitorpw");
  }
}

TEST_F(ConnectToDBTest, AFailedMonitoringUserSetupWarnsAssertsAndTriesAgain) {
  // The root set comes first and its setup fails; the second fetch brings an ordinary login that
  // needs no setup, which is why setupError can stay set.
  transport_->ScriptCredentials({Creds(R"({"user": "root", "pass": "r00tpw", "root": "true"})", "admin"),
                                 Creds(R"({"user": "plain", "pass": "pl4in"})", "monitoring")});
  FakeConnector connector;
  connector.setupError = Error("cannot create user");
  ASSERT_TRUE(Run(connector).handle);
  ASSERT_EQ(connector.setups.size(), 1u);
  // The single attempt belongs to the second cycle: after a failed setup the root login itself is
  // not tried.
  ASSERT_EQ(connector.tries.size(), 1u);
  EXPECT_EQ(connector.tries[0].params.at("user"), "plain");
  // The failed setup is followed by the same first pause of 5 seconds as a failed connection.
  EXPECT_EQ(transport_->FetchTimes(start_), (std::vector<int64_t>{0, 5}));
  EXPECT_EQ(AssertBodies(),
            (std::vector<std::string>{
                AssertBody(0, false, "Could not setup monitoring-user using provided root credentials: cannot create user",
                           "warn"),
                AssertBody(5, true, "Connected to the database successfully.", "warn")}));
  const std::vector<Captured> lines = Lines();
  EXPECT_EQ(Texts(lines, LogLevel::Warn), std::vector<std::string>{"cannot create user\n"});
  ExpectHidden(lines, "r00tpw");
}

TEST_F(ConnectToDBTest, WithoutFetchConfigRepeatedCyclesArePacedToo) {
  // Without fetch-config a failed connection is fatal, but a failed setup is not: the search reads
  // the file again and repeats.
  MutableOpts().fetchConfig = false;
  WriteCredsFile(R"({"user": "root", "pass": "r00tpw", "root": "true"})");
  FakeConnector connector;
  connector.setupError = Error("cannot create user");
  connector.setupFailures = 3;
  connector.clock = &searchClock_;
  // Replaces the fixture's 404, which would otherwise also answer the PUT that stores the new
  // user.
  transport_->SetReply("/credentials", Status(200));  // storing the monitoring user
  ASSERT_TRUE(Run(connector).handle);
  std::vector<int64_t> times;
  for (const TimePoint t : connector.setupTimes) times.push_back(std::chrono::duration_cast<seconds>(t - start_).count());
  // Setup fails at 0, 5 and 15 seconds and succeeds at 45, after pauses of 5, 10 and 30.
  EXPECT_EQ(times, (std::vector<int64_t>{0, 5, 15, 45}));
  // The storing PUT does not count as a fetch, so an empty list means the API was not asked for
  // credentials.
  EXPECT_TRUE(transport_->FetchTimes(start_).empty());
  ASSERT_EQ(connector.tries.size(), 1u);
  EXPECT_EQ(connector.tries[0].params, connector.monitoringUser);
}

TEST_F(ConnectToDBTest, FailuresWithDefaultsOnlyAreAssertedAfterTheFirst300Seconds) {
  uptimeAtStart_ = 100;  // cycles at uptime 100, 105, 115, 145, 206, 267, 328, 389, 450
  FakeConnector connector;
  connector.succeedAt = 9;
  ASSERT_TRUE(Run(connector).handle);
  const std::string none = "Did not find any credentials for connecting to the database.";
  // The cycle at 167 seconds has uptime 267 and stays silent. Those at 228 and 289 seconds have
  // 328 and 389 and are asserted, and the ninth attempt connects at 350.
  EXPECT_EQ(AssertBodies(), (std::vector<std::string>{AssertBody(228, false, none, "crit"),
                                                      AssertBody(289, false, none, "crit"),
                                                      AssertBody(350, true, "Connected to the database successfully.",
                                                                 "warn")}));
}

TEST_F(ConnectToDBTest, FailuresWithGivenCredentialsAreAssertedAtOnce) {
  transport_->SetReply("/credentials", Creds(R"({"user": "u", "pass": "secretpw"})", "monitoring"));
  // The API refuses the asserts themselves; the search must carry on regardless and connect in its
  // second cycle.
  transport_->SetReply("/asserts/asserts", Status(500));
  FakeConnector connector;
  connector.succeedAt = 2;
  ASSERT_TRUE(Run(connector).handle);
  // The first assert is sent at second 0, with an uptime of 1, so the 300 seconds of grace do not
  // apply to credentials that were given.
  EXPECT_EQ(AssertBodies(),
            (std::vector<std::string>{
                AssertBody(0, false, std::string("Could not connect to database using provided monitoring credentials: ") +
                                         kRefused, "crit"),
                AssertBody(5, true, "Connected to the database successfully.", "warn")}));
  // Only the failure assert's send error is reported.
  const std::vector<Captured> lines = Lines();
  EXPECT_EQ(Texts(lines, LogLevel::Warn),
            std::vector<std::string>{
                "error sending connection assert: HTTP Status Code: 500 Internal Server Error [sending N bytes]\n"});
  ExpectHidden(lines, "secretpw");
}

TEST_F(ConnectToDBTest, TheSourcesAreLoggedOncePerDistinctTextInTheFirstSearchOnly) {
  const CannedReply a = Creds(R"({"user": "a", "pass": "pa"})", "monitoring");
  const CannedReply b = Creds(R"({"user": "b", "pass": "pb", "db": "d"})", "monitoring");
  WriteCredsFile(R"({"db1": {}})");  // noted on every cycle
  // The search count is deliberately not reset between the rounds: the second search gets the same
  // replies but must log no sources.
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first);
    // The first two cycles yield the same text and the third adds "db" to the list of keys, so
    // three cycles give two log lines.
    transport_->ScriptCredentials({a, a, b});
    FakeConnector connector;
    connector.succeedAt = 3;
    ASSERT_TRUE(Run(connector).handle);
    std::vector<std::string> want;
    if (first) {
      want = {"credentials sources: [file] invalid host:port \"db1\" (expected ':'), [api] monitoring (pass,user)\n",
              "credentials sources: [file] invalid host:port \"db1\" (expected ':'), [api] monitoring (db,pass,user)\n"};
    }
    EXPECT_EQ(Texts(Lines(), LogLevel::Info), want);
    // The counter runs on through both rounds, so it would read 2 if the later search checked in
    // too.
    EXPECT_EQ(checkins_, 1);  // after the first search only
  }
}

// A login without an address is meant for the defaults' address: a set
// that lacks the host or the port takes the defaults' one, whether it came
// from the file or the API. The key and password stay hidden.
TEST_F(ConnectToDBTest, ALoginWithoutAnAddressTakesTheDefaultsAddress) {
  SetLevel(LogLevel::Debug);
  const struct {
    const char* name;
    std::string file;  // empty: none
    std::string api;   // empty: 404
    // "source_db" is expected only where the API supplied the set, and there even when it is
    // empty; a set from the file has just "source".
    Params want;
  } cases[] = {
      {"flat file", R"({"user": "monitor", "pass": "filepw"})", "",
       {{"host", "127.0.0.1"}, {"port", "9200"}, {"user", "monitor"}, {"pass", "filepw"}, {"source", "file"}}},
      {"api key from the API", "", R"({"apiKey": "a2V5c2VjcmV0"})",
       {{"host", "127.0.0.1"}, {"port", "9200"}, {"apiKey", "a2V5c2VjcmV0"}, {"source", "monitoring"},
        {"source_db", ""}}},
      {"API host without port", "", R"({"host": "10.0.0.5", "user": "u"})",
       {{"host", "10.0.0.5"}, {"port", "9200"}, {"user", "u"}, {"source", "monitoring"}, {"source_db", ""}}},
      {"API port without host", "", R"({"port": "9201"})",
       {{"host", "127.0.0.1"}, {"port", "9201"}, {"source", "monitoring"}, {"source_db", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lets each case run as a first search, independent of its place in the table.
    ResetSearchCountForTesting();
    // Removes the path left by an earlier case, or its login would mix with the API's answer.
    MutableOpts().credentialsFile = "";
    if (!c.file.empty()) WriteCredsFile(c.file);
    transport_->SetReply("/credentials", c.api.empty() ? Status(404) : Creds(c.api, "monitoring"));
    FakeConnector connector;
    ASSERT_TRUE(Run(connector).handle);
    ASSERT_EQ(connector.tries.size(), 1u);
    EXPECT_EQ(connector.tries[0].params, c.want);
    const std::vector<Captured> lines = Lines();
    ExpectHidden(lines, "filepw");
    ExpectHidden(lines, "a2V5c2VjcmV0");
  }
}

TEST_F(ConnectToDBTest, TheBindingPicksTheFileEntry) {
  // Two overlapping entries: one for a single port on any host and one that takes everything, so
  // the test shows that the more specific one is preferred.
  WriteCredsFile(R"({"*:9200": {"user": "u9200"}, "*:*": {"user": "any"}})");
  const struct {
    const char* binding;
    const char* user;
    // What the sources line should say about the choice. In the last case the two malformed
    // entries are noted and skipped, and the first well-formed binding decides.
    std::string note;
  } cases[] = {
      {"10.0.0.5:9200", "u9200", "[file] binding 10.0.0.5:9200 matches (user)"},
      {"10.0.0.5:9300", "any", "[file] binding 10.0.0.5:9300 matches (user)"},
      {"", "any", "[file] using catch-all (user)"},
      {"nohost, :1,10.0.0.5:9200", "u9200",
       "invalid binding \"nohost\", invalid binding \" :1\", [file] binding 10.0.0.5:9200 matches (user)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.binding);
    // The sources line is logged in a first search only, hence the reset of the count along with
    // the new binding.
    MutableOpts().binding = c.binding;
    ResetSearchCountForTesting();
    FakeConnector connector;
    ASSERT_TRUE(Run(connector).handle);
    ASSERT_EQ(connector.tries.size(), 1u);
    // The binding selects the entry but does not supply the address: host and port still come from
    // the defaults.
    EXPECT_EQ(connector.tries[0].params,
              (Params{{"host", "127.0.0.1"}, {"port", "9200"}, {"user", c.user}, {"source", "file"}}));
    // The driver gets the option's text unchanged, malformed entries included.
    EXPECT_EQ(connector.bindings[0], c.binding);
    EXPECT_EQ(Texts(Lines(), LogLevel::Info),
              std::vector<std::string>{"credentials sources: [file] 2 credentials, " + c.note + ", [api] no creds\n"});
  }
}

}  // namespace
}  // namespace lk::metricagent
