/*
 * Checks which features InitFeatures registers, how the sampling options shape their published
 * state and attributes, and how they reach the API. Options, the feature registry, its clock and
 * the API client are global state, so the fixture saves or clears them around each test. A test
 * sets the options first, then calls InitFeatures, then reads the result through features::List or
 * from a recorded request. The last test drives the send loop with a ticker and clock of its own.
 */
#include "agents/metricagent/features_init.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "agents/metricagent/framework.h"
#include "agents/metricagent/options.h"
#include "agents/metricagent/query_settings.h"
#include "agents/sys/ticker_harness.h"
#include "apiclient/recording_transport.h"
#include "log/capture.h"

namespace lk::metricagent {
namespace {

using Attributes = std::map<std::string, std::string>;

class InitFeaturesTest : public log::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    // A full copy, so that tests may change the options freely and TearDown can put them back.
    saved_ = Opts();
    features::ResetForTesting();
  }
  void TearDown() override {
    features::ResetForTesting();
    features::SetClockForTesting(nullptr);
    SetApiClient(nullptr);
    // The options go back before ApplyQuerySettings runs, since it derives its settings from them;
    // the other order would keep the test's settings in force.
    MutableOpts() = saved_;
    ApplyQuerySettings(MutableOpts());  // no gateway client left behind
    LogTest::TearDown();
  }

  // The published form of `name`.
  apiclient::AgentFeature Published(const std::string& name) {
    for (const auto& f : features::List()) {
      if (f.Name == name) return f;
    }
    // A missing feature is recorded as a failure without stopping the test; the empty feature
    // returned then fails the caller's comparisons too.
    ADD_FAILURE() << name << " not registered";
    return {};
  }

 private:
  Options saved_;
};

TEST_F(InitFeaturesTest, StatesAndAttributesFollowTheSamplingOptions) {
  // "default" follows a precedence: sampling off gives "disabled", else text off gives "metadata",
  // even with a comment pattern, else a pattern gives "comments", else "enabled". "dyn" follows
  // dynSampleText alone and "sdv" whether a gateway is set. The state is "Disabled" only when
  // sampling is off and dynamic sampling is not allowed either.
  const struct {
    const char* name;
    bool disableSampling, disableSamplingText, dynSampleText;
    const char* commentPattern;
    const char* state;
    Attributes attributes;
    const char* gateway = "";
  } cases[] = {
      {"defaults", false, false, false, "", "Initializing",
       {{"default", "enabled"}, {"dyn", "forbidden"}, {"sdv", "off"}}},
      {"security gateway", false, false, false, "", "Initializing",
       {{"default", "enabled"}, {"dyn", "forbidden"}, {"sdv", "on"}}, "https://127.0.0.1:1237"},
      {"sampling off", true, false, false, "", "Disabled",
       {{"default", "disabled"}, {"dyn", "forbidden"}, {"sdv", "off"}}},
      {"sampling off but dynamic", true, false, true, "", "Initializing",
       {{"default", "disabled"}, {"dyn", "allowed"}, {"sdv", "off"}}},
      {"text off", false, true, false, "", "Initializing",
       {{"default", "metadata"}, {"dyn", "forbidden"}, {"sdv", "off"}}},
      {"comments only", false, false, false, "/\\*.*\\*/", "Initializing",
       {{"default", "comments"}, {"dyn", "forbidden"}, {"sdv", "off"}}},
      // What start-up makes of a comment pattern in this agent.
      {"comments only, text off", false, true, false, "/\\*.*\\*/", "Initializing",
       {{"default", "metadata"}, {"dyn", "forbidden"}, {"sdv", "off"}}},
  };
  for (const auto& c : cases) {
    // Published returns the first match by name, so features left from the previous row could hide
    // those of this one.
    features::ResetForTesting();
    Options& o = MutableOpts();
    o.disableSampling = c.disableSampling;
    o.disableSamplingText = c.disableSamplingText;
    o.dynSampleText = c.dynSampleText;
    o.queryCommentPattern = c.commentPattern;
    o.securityGateway = c.gateway;
    // Comes after the options are filled in and before InitFeatures, so that the derived settings
    // belong to this row when the features are registered.
    ApplyQuerySettings(o);
    InitFeatures("lk-es-metrics", nullptr);

    // This feature must look the same in every row, as the sampling options do not concern it.
    const apiclient::AgentFeature db = Published("DB Connection");
    EXPECT_EQ(db.Description, "DB Connection") << c.name;
    EXPECT_EQ(db.State, "Initializing") << c.name;
    EXPECT_TRUE(db.Attributes.empty()) << c.name;
    const apiclient::AgentFeature samples = Published("Query Samples");
    EXPECT_EQ(samples.Description, "Query samples") << c.name;
    EXPECT_EQ(samples.State, c.state) << c.name;
    EXPECT_EQ(samples.Severity, "info") << c.name;
    EXPECT_EQ(samples.Attributes, c.attributes) << c.name;
  }
}

TEST_F(InitFeaturesTest, TheFeaturesAreReachableForTheTasksThatDriveThem) {
  MutableOpts().dynSampleText = true;
  InitFeatures("lk-es-metrics", nullptr);
  // Fatal, because both pointers are dereferenced below.
  ASSERT_TRUE(DBConnectionFeature());
  ASSERT_TRUE(QuerySamplesFeature());
  DBConnectionFeature()->SetState(features::ServiceState::Ok);
  QuerySamplesFeature()->SetState(features::ServiceState::Ok);  // shown as Initializing with "dyn" allowed
  EXPECT_EQ(Published("DB Connection").State, "Ok");
  EXPECT_EQ(Published("Query Samples").State, "Initializing");
}

TEST_F(InitFeaturesTest, PublishesThroughTheAgentsServiceOnTheFeatureSendLoopSubscription) {
  lk::testing::TickerHarness harness(TimePoint(std::chrono::seconds(1704462127)));
  // The clock is replaced before InitFeatures so that the features are stamped with harness time,
  // which the "ts" check below depends on.
  features::SetClockForTesting(&harness.clock);
  // Shared with the client so that the test can still read the requests sent through it.
  auto transport = std::make_shared<apiclient::testing::RecordingTransport>();
  SetApiClient(apiclient::Client::New("tok", transport));
  MutableOpts().hostId = 7;

  InitFeatures("lk-es-metrics", harness.ticker);
  EXPECT_TRUE(harness.ticker->IsSubscribed("FeatureSendLoop"));
  int ticks = 0;
  // Ticks until a request has been recorded. The send loop may lag behind the ticks, so the count
  // is only checked against a lower bound.
  while (transport->Count() == 0) {
    harness.Tick();
    ++ticks;
  }
  EXPECT_GE(ticks, 15);  // the first publication waits 15 s
  const auto req = transport->Last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_TRUE(req.path.ends_with("/v2/hosts/7/agents/lk-es-metrics/features")) << req.path;
  // The prefix spans the whole first object, which shows that a feature with no attributes is sent
  // without an "attributes" member.
  EXPECT_TRUE(req.decodedBody.starts_with(
      "[{\"name\":\"DB Connection\",\"description\":\"DB Connection\",\"state\":\"Initializing\","
      "\"severity\":\"info\",\"extra\":\"\",\"ts\":1704462127},{\"name\":\"Query Samples\","))
      << req.decodedBody;
  EXPECT_NE(req.decodedBody.find("\"attributes\":{\"default\":\"enabled\",\"dyn\":\"forbidden\",\"sdv\":\"off\"}"),
            std::string::npos)
      << req.decodedBody;

  // Stopping the ticker ends the task, which leaves the ticker.
  harness.ticker->Stop();
  while (harness.ticker->IsSubscribed("FeatureSendLoop")) std::this_thread::yield();
}

}  // namespace
}  // namespace lk::metricagent
