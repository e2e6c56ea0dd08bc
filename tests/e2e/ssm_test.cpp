// The real agent binary reading options from a fake SSM parameter store
// (which checks every request's signature) and reporting them, with their
// sources, to a fake hosted API; and the start-up failures of the store.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apiclient/fake_api.h"
#include "aws/fake_ssm.h"
#include "common.h"
#include "support/process.h"
#include "support/testsupport.h"

namespace lk::e2e {
namespace {

using namespace std::chrono_literals;
using apiclient::testing::ApiReply;
using apiclient::testing::ApiRequest;
using apiclient::testing::FakeApi;
using aws::testing::FakeSsm;
using testing::Process;

const aws::Credentials kCreds{"AKIDE2ETEST", "e2e-ssm-secret-key-4f9a", ""};
const char kStoreToken[] = "ssm-api-token-8d1f3b";

class SsmE2E : public ::testing::Test {
 protected:
  SsmE2E() : ssm_({kCreds, "eu-central-1", 2}) {}

  // The agent with the store's AWS settings, `extra` arguments and
  // `env` entries; HOME is an empty folder, instance metadata is off.
  std::unique_ptr<Process> StartAgent(std::vector<std::string> extra, std::vector<std::string> env,
                                      bool credentials = true) {
    std::vector<std::string> argv = {LK_ES_METRICS_BINARY, "--api-uri=" + api_.BaseURL(), "--log-type=stderr",
                                     "--run-dir=" + run_.path().string(), "--lock-dir=" + (run_ / "locks")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    env.insert(env.end(), {"HOME=" + home_.path().string(), "AWS_REGION=eu-central-1",
                           "AWS_EC2_METADATA_DISABLED=true", "AWS_ENDPOINT_URL_SSM=" + ssm_.URL()});
    if (credentials) {
      env.push_back("AWS_ACCESS_KEY_ID=" + kCreds.AccessKeyId);
      env.push_back("AWS_SECRET_ACCESS_KEY=" + kCreds.SecretAccessKey);
    }
    return std::make_unique<Process>(argv, env);
  }

  std::optional<ApiRequest> WaitFor(const std::string& method, const std::string& path,
                                    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      for (const ApiRequest& r : api_.Requests()) {
        if (r.method == method && r.path == path) return r;
      }
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  void SetUp() override { ASSERT_FALSE(api_.Start()); }

  FakeApi api_;
  FakeSsm ssm_;
  testing::TempDir home_, run_;
};

TEST_F(SsmE2E, OptionsFromTheStoreKeepTheirPlaceInThePrecedence) {
  // Two prefixes, two pages each.
  ssm_.Put("/a/api-token", kStoreToken);
  ssm_.Put("/a/host-id", "7");
  ssm_.Put("/a/max-sample-length", "2000");  // also on the command line
  ssm_.Put("/b/api-token", "second-prefix-token");
  ssm_.Put("/b/max-query-slots", "300");  // also in the environment
  ssm_.Put("/b/top-schema-limit", "12");
  ssm_.Put("/b/top-table-limit", "33");  // also from the API
  ApiReply config;
  config.body = R"({"top-table-limit":"44","top-schema-limit":"45","tags-sync-mode":"mirror"})";
  api_.SetReply("/api/v2/hosts/7/agents/lk-es-metrics/config", config);

  auto agent = StartAgent({"--parameter-store-prefix=/a,/b", "--max-sample-length=1000"},
                          {"LK_MAX_QUERY_SLOTS=200"});
  const auto report = WaitFor("PUT", "/api/v2/hosts/7/agents/lk-es-metrics/config/current", 20s);
  ASSERT_TRUE(report) << agent->Err();
  EXPECT_EQ(report->Header("Authorization"), std::string("Bearer ") + kStoreToken);
  for (const std::string& elem : {
           R"("api-token":{"value":")" + std::string(kStoreToken) + R"(","source":"awsps","sensitive":true})",
           std::string(R"("host-id":{"value":"7","source":"awsps"})"),
           std::string(R"("max-sample-length":{"value":"1000","source":"cmdline"})"),
           std::string(R"("max-query-slots":{"value":"200","source":"environ"})"),
           std::string(R"("top-table-limit":{"value":"33","source":"awsps"})"),
           std::string(R"("top-schema-limit":{"value":"12","source":"awsps"})"),
           std::string(R"("tags-sync-mode":{"value":"mirror","source":"api"})"),
           std::string(R"("parameter-store-prefix":{"value":"/a,/b","source":"cmdline"})"),
       }) {
    EXPECT_TRUE(Contains(report->body, elem)) << elem << "\n" << report->body;
  }

  const auto calls = ssm_.Calls();
  ASSERT_EQ(calls.size(), 4u);
  const std::pair<std::string, std::string> want[] = {{"/a/", ""}, {"/a/", "page-2"}, {"/b/", ""}, {"/b/", "page-2"}};
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].signatureProblem, "") << i;
    EXPECT_EQ(std::make_pair(calls[i].path, calls[i].nextToken), want[i]) << i;
  }

  // Start-up ends with the startup event; no secret reached the log by then.
  EXPECT_TRUE(agent->WaitForErr("sent agent startup event", 10s)) << agent->Err();
  agent->Signal(SIGKILL);
  agent->Wait(10s);
  const std::string log = agent->Out() + agent->Err();
  for (const std::string& secret : {kCreds.SecretAccessKey, std::string(kStoreToken)}) {
    EXPECT_FALSE(Contains(log, secret)) << secret << " in the log:\n" << log;
  }
}

TEST_F(SsmE2E, StartUpFailures) {
  struct Case {
    const char* name;
    int status;  // of the store's reply; 0: the store is not reached
    std::string body;
    bool credentials;
    std::string message;
  };
  const Case cases[] = {
      {"no credentials", 0, "", false, "failed to create ssm client"},
      {"access denied", 400,
       R"({"__type":"AccessDeniedException","message":"User: arn:aws:iam::1:user/x is not authorized"})", true,
       "ssm GetParametersByPath: 400 Bad Request: AccessDeniedException: User: arn:aws:iam::1:user/x is not "
       "authorized"},
      {"garbage", 200, "<html>proxy page</html>", true, "ssm GetParametersByPath: reply is not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.status) ssm_.SetReply(c.status, c.body);
    auto agent = StartAgent({"--host-id=7", "--api-token=e2e-token"}, {"LK_PARAMETER_STORE_PREFIX=/a"}, c.credentials);
    EXPECT_EQ(agent->Wait(20s), 1) << agent->Err();
    EXPECT_TRUE(Contains(agent->Err(), c.message)) << agent->Err();
    EXPECT_FALSE(Contains(agent->Err(), kCreds.SecretAccessKey));
    EXPECT_FALSE(Contains(agent->Err(), kCreds.AccessKeyId));
  }
  EXPECT_EQ(ssm_.Calls().size(), 2u);
  EXPECT_TRUE(api_.Requests().empty());
}

}  // namespace
}  // namespace lk::e2e
