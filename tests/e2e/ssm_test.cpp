// The real agent binary reading options from a fake SSM parameter store
// (which checks every request's signature) and reporting them, with their
// sources, to a fake hosted API: with long-term keys and with temporary
// credentials from each source of the chain (fake STS, container and
// instance-metadata endpoints); the print-and-exit options on a host
// without AWS; and the start-up failures of the store.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "apiclient/fake_api.h"
#include "aws/fake_auth.h"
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
using aws::testing::AuthCall;
using aws::testing::FakeAuth;
using aws::testing::FakeSsm;
using testing::Process;

// Both sides of the signature check share these keys: the fixture's store is built with them, and
// StartAgent passes the same two to the agent in its environment. The tests also search the
// agent's output for them.
const aws::Credentials kCreds{"AKIDE2ETEST", "e2e-ssm-secret-key-4f9a", ""};
// The value the stores hold as `api-token`. It must come back as the bearer token of the agent's
// API requests and must not show up in its log.
const char kStoreToken[] = "ssm-api-token-8d1f3b";

// The fakes live in the test's own process and the agent is a child process, so the two meet only
// over the URLs put into its arguments and environment. What the agent did is read back from the
// requests the fakes recorded and from its output.
class SsmE2E : public ::testing::Test {
 protected:
  // The last value is the page size: three parameters under one prefix come as pages of 2 and 1,
  // four as 2 and 2. The region must equal the `AWS_REGION` that StartAgent sets, since it is part
  // of what a request's signature covers.
  SsmE2E() : ssm_({kCreds, "eu-central-1", 2}) {}

  // The agent with `extra` arguments and `env` entries, HOME an empty
  // folder, and nothing else of AWS.
  std::unique_ptr<Process> Launch(std::vector<std::string> extra, std::vector<std::string> env) {
    std::vector<std::string> argv = {LK_ES_METRICS_BINARY, "--api-uri=" + api_.BaseURL(), "--log-type=stderr",
                                     "--run-dir=" + run_.path().string(), "--lock-dir=" + (run_ / "locks")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The shared AWS files are looked up under HOME, so this decides which profiles the agent can
    // see: none, unless a test writes `.aws` into `home_`.
    env.push_back("HOME=" + home_.path().string());
    return std::make_unique<Process>(argv, env);
  }

  // The agent with the store's AWS settings (instance metadata off), `extra`
  // arguments and `env` entries.
  std::unique_ptr<Process> StartAgent(std::vector<std::string> extra, std::vector<std::string> env,
                                      bool credentials = true) {
    env.insert(env.end(), {"AWS_REGION=eu-central-1", "AWS_EC2_METADATA_DISABLED=true",
                           "AWS_ENDPOINT_URL_SSM=" + ssm_.URL()});
    if (credentials) {
      env.push_back("AWS_ACCESS_KEY_ID=" + kCreds.AccessKeyId);
      env.push_back("AWS_SECRET_ACCESS_KEY=" + kCreds.SecretAccessKey);
    }
    return Launch(std::move(extra), std::move(env));
  }

  // Polls the recorded requests every 50 ms and gives the first match in the order recorded, or
  // nullopt once the limit has passed. It looks at least once, even with a limit of zero. Requests
  // are not consumed, so an old match is found again by a later call with the same method and
  // path.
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

  // Start gives an error that is false on success. It has to run before Launch, which puts the
  // API's address into the arguments; a fatal failure here keeps the test's body from running.
  void SetUp() override { ASSERT_FALSE(api_.Start()); }

  FakeApi api_;
  FakeSsm ssm_;
  // `home_` is the agent's HOME, and `run_` holds its run folder, its lock folder and the
  // configuration file of the print-and-exit test. Separate folders keep the agent's own files out
  // of the place where AWS profiles are looked up.
  testing::TempDir home_, run_;
};

// The expected order is command line, environment, store, API. So 1000 beats the store's 2000, 200
// beats 300, and the store's 33 beats the API's 44. Within the store the prefix named first wins,
// which gives the token of `/a` and not that of `/b`.
TEST_F(SsmE2E, OptionsFromTheStoreKeepTheirPlaceInThePrecedence) {
  // Two prefixes, two pages each.
  ssm_.Put("/a/api-token", kStoreToken);
  // The host id is part of the path of the agent's API requests. The configuration reply and the
  // report below are both tied to host 7, so they are reached only if this value was read from the
  // store first.
  ssm_.Put("/a/host-id", "7");
  ssm_.Put("/a/max-sample-length", "2000");  // also on the command line
  ssm_.Put("/b/api-token", "second-prefix-token");
  ssm_.Put("/b/max-query-slots", "300");  // also in the environment
  ssm_.Put("/b/top-schema-limit", "12");
  ssm_.Put("/b/top-table-limit", "33");  // also from the API
  ApiReply config;
  // The first two names are also in the store and must lose to it. `tags-sync-mode` is set nowhere
  // else, so it shows that the API's reply was applied at all.
  config.body = R"({"top-table-limit":"44","top-schema-limit":"45","tags-sync-mode":"mirror"})";
  api_.SetReply("/api/v2/hosts/7/agents/lk-es-metrics/config", config);

  auto agent = StartAgent({"--parameter-store-prefix=/a,/b", "--max-sample-length=1000"},
                          {"LK_MAX_QUERY_SLOTS=200"});
  const auto report = WaitFor("PUT", "/api/v2/hosts/7/agents/lk-es-metrics/config/current", 20s);
  ASSERT_TRUE(report) << agent->Err();
  EXPECT_EQ(report->Header("Authorization"), std::string("Bearer ") + kStoreToken);
  // Each fragment pins a value together with its source, so a right value from the wrong place
  // fails too. The literals are wrapped in std::string because a braced list in a range-for needs
  // elements of one type.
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
  // Three parameters under `/a` and four under `/b`, at two a page, make 2 + 2 requests. This has
  // to be an ASSERT: the loop below indexes the four entries of `want` by the number of calls.
  ASSERT_EQ(calls.size(), 4u);
  const std::pair<std::string, std::string> want[] = {{"/a/", ""}, {"/a/", "page-2"}, {"/b/", ""}, {"/b/", "page-2"}};
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].signatureProblem, "") << i;
    // Order matters here: the pages of one prefix are read to the end before the next prefix
    // starts. A prefix given as `/a` is asked for as `/a/`.
    EXPECT_EQ(std::make_pair(calls[i].path, calls[i].nextToken), want[i]) << i;
  }

  // Start-up ends with the startup event; no secret reached the log by then.
  EXPECT_TRUE(agent->WaitForErr("sent agent startup event", 10s)) << agent->Err();
  // The agent would go on running after its start-up. It is killed and waited for before its
  // output is read, so the log searched below no longer grows.
  agent->Signal(SIGKILL);
  agent->Wait(10s);
  const std::string log = agent->Out() + agent->Err();
  for (const std::string& secret : {kCreds.SecretAccessKey, std::string(kStoreToken)}) {
    EXPECT_FALSE(Contains(log, secret)) << secret << " in the log:\n" << log;
  }
}

// Each case starts an agent whose environment offers one source of credentials, against a store
// that expects exactly that source's keys. A clean signature check therefore shows which source
// was used.
TEST_F(SsmE2E, TemporaryCredentialsFromTheChainSignTheStoresRequests) {
  // Long-term keys with two uses: they stand in the `base` profile that the role's profile points
  // to, and the fake STS is given them as well.
  const aws::Credentials source{"AKIDE2ESOURCE", "e2e-source-secret-1c5a", ""};
  const aws::Credentials process{"ASIAE2EPROCESS", "e2e-process-secret-a81e", "e2e-process-session-token-0d3c"};
  FakeAuth auth({"eu-central-1", "e2e-web-identity-token-6b0f", "e2e-container-token-2e94", {source}});
  // This file ends in a newline that the token given to FakeAuth does not have; the container
  // token's file has none.
  testing::WriteFile(home_ / "web-token", "e2e-web-identity-token-6b0f\n");
  testing::WriteFile(home_ / "container-token", "e2e-container-token-2e94");
  std::filesystem::create_directories(home_.path() / ".aws");
  // `app` is in the config file while its source profile `base` is in the credentials file, so the
  // role can be assumed only if both files are read and joined.
  testing::WriteFile(home_ / ".aws/credentials", "[base]\naws_access_key_id = " + source.AccessKeyId +
                                                     "\naws_secret_access_key = " + source.SecretAccessKey + "\n");
  // The command prints the credentials as JSON, with the three words after the quoted format
  // filling its `%s` places in order. Those words are unquoted, so the values must hold no spaces
  // or characters special to a shell.
  testing::WriteFile(home_ / ".aws/config",
                     "[profile app]\nrole_arn = arn:aws:iam::1:role/app\nsource_profile = base\n"
                     "[profile proc]\ncredential_process = printf '{\"Version\": 1, \"AccessKeyId\": \"%s\", "
                     "\"SecretAccessKey\": \"%s\", \"SessionToken\": \"%s\"}' " +
                         process.AccessKeyId + " " + process.SecretAccessKey + " " + process.SessionToken + "\n");

  // The container case also sets a token variable to `stale`, so the token file has to win over
  // it. The `credential_process` case expects no requests to the fake's endpoints, as the keys
  // come from a local command.
  const struct {
    const char* name;
    std::vector<std::string> env;
    aws::Credentials creds;         // what the store's requests must be signed with
    std::vector<std::string> auth;  // the requests to the fake's endpoints
  } cases[] = {
      {"web identity (Kubernetes service account)",
       {"AWS_WEB_IDENTITY_TOKEN_FILE=" + (home_ / "web-token"), "AWS_ROLE_ARN=arn:aws:iam::1:role/pod"},
       FakeAuth::Issued("web"), {"AssumeRoleWithWebIdentity"}},
      {"container token file (EKS Pod Identity)",
       {"AWS_CONTAINER_CREDENTIALS_FULL_URI=" + auth.URL() + "/v1/credentials",
        "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE=" + (home_ / "container-token"),
        "AWS_CONTAINER_AUTHORIZATION_TOKEN=stale"},
       FakeAuth::Issued("container"), {"container"}},
      {"credential_process", {"AWS_PROFILE=proc"}, process, {}},
      {"a role with a source profile", {"AWS_PROFILE=app"}, FakeAuth::Issued("role"), {"AssumeRole"}},
  };
  int hostId = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases get hosts 11 to 14. `api_` keeps the requests of earlier cases and WaitFor returns
    // the first match, so a repeated id would bring back an earlier agent's report.
    const std::string host = std::to_string(++hostId);
    // A new store for each case, as the accepted credentials are fixed when it is built. Ten to a
    // page lets the three parameters fit in one reply, hence the single call expected below.
    FakeSsm ssm({c.creds, "eu-central-1", 10});
    ssm.Put("/lk/api-token", kStoreToken);
    ssm.Put("/lk/host-id", host);
    ssm.Put("/lk/top-table-limit", "33");
    // Instance metadata is there with the node's own role: a chain that
    // passed over the case's source would sign with that, and fail.
    std::vector<std::string> env = c.env;
    env.insert(env.end(), {"AWS_REGION=eu-central-1", "AWS_ENDPOINT_URL_SSM=" + ssm.URL(),
                           "AWS_ENDPOINT_URL_STS=" + auth.URL(), "AWS_EC2_METADATA_SERVICE_ENDPOINT=" + auth.URL()});
    // `auth` serves all the cases and its list of calls keeps growing, so this marks where the
    // calls of the current case begin.
    const size_t before = auth.Calls().size();
    // Launch and not StartAgent, which would add long-term keys to the environment and turn
    // instance metadata off.
    auto agent = Launch({"--parameter-store-prefix=/lk"}, env);
    const auto report = WaitFor("PUT", "/api/v2/hosts/" + host + "/agents/lk-es-metrics/config/current", 20s);
    // The agent is stopped before the first assertion, so a missing report is printed with its
    // full error output.
    agent->Signal(SIGKILL);
    agent->Wait(10s);
    ASSERT_TRUE(report) << agent->Err();
    for (const std::string& elem : {
             R"("api-token":{"value":")" + std::string(kStoreToken) + R"(","source":"awsps","sensitive":true})",
             R"("host-id":{"value":")" + host + R"(","source":"awsps"})",
             std::string(R"("top-table-limit":{"value":"33","source":"awsps"})"),
         }) {
      EXPECT_TRUE(Contains(report->body, elem)) << elem << "\n" << report->body;
    }
    const auto calls = ssm.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].signatureProblem, "");
    // Temporary keys are valid only together with their session token, so the token must travel
    // with the request besides a signature that matches.
    EXPECT_EQ(calls[0].securityToken, c.creds.SessionToken);

    std::vector<std::string> asked;
    const auto authCalls = auth.Calls();
    for (size_t i = before; i < authCalls.size(); ++i) {
      const AuthCall& call = authCalls[i];
      // Instance-metadata calls are left out of the comparison, so one of them does not fail a
      // case by itself. Signing with what such a call returned would still fail the signature
      // check above.
      if (call.what == "imds") continue;
      asked.push_back(call.what);
      EXPECT_EQ(call.problem, "") << call.what;
    }
    EXPECT_EQ(asked, c.auth);

    const std::string log = agent->Out() + agent->Err();
    for (const std::string& secret :
         {c.creds.SecretAccessKey, c.creds.SessionToken, source.SecretAccessKey, std::string(kStoreToken),
          std::string("e2e-web-identity-token-6b0f"), std::string("e2e-container-token-2e94")}) {
      EXPECT_FALSE(Contains(log, secret)) << secret << " in the log:\n" << log;
    }
  }
}

// Runs each option twice, once with a readable store and once without any AWS settings, and
// requires the same standard output and status 0 from both.
TEST_F(SsmE2E, PrintAndExitOptionsNeedNoAws) {
  // The store's prefix in a configuration file, as in a global one.
  testing::WriteFile(run_ / "global.conf", R"({"parameter-store-prefix": "/lk"})");
  const std::string config = "--config-file=" + (run_ / "global.conf");
  for (const char* option : {"--version", "--help", "--help-json"}) {
    SCOPED_TRACE(option);
    // The usual output: the same with a store that can be read.
    auto usual = StartAgent({config, option}, {});
    ASSERT_EQ(usual->Wait(20s), 0) << usual->Err();
    // No region, no credentials, no AWS at all.
    auto bare = Launch({config, option}, {});
    EXPECT_EQ(bare->Wait(20s), 0) << bare->Err();
    // Without this check two empty outputs would pass the comparison below.
    EXPECT_FALSE(bare->Out().empty());
    EXPECT_EQ(bare->Out(), usual->Out());
    // A store that cannot be read costs `--help` one line on standard error; its status and its
    // output stay as they are.
    if (std::string(option) == "--help") {
      EXPECT_EQ(bare->Err(), "parameter store not read: failed to create ssm client: no region: set AWS_REGION, "
                             "AWS_DEFAULT_REGION or region in the config file's profile \"default\"\n");
    } else {
      EXPECT_EQ(bare->Err(), "");
    }
  }
  // --help read the store; --version and --help-json did not.
  EXPECT_EQ(ssm_.Calls().size(), 1u);
}

// Each case must end with status 1 and its message before the hosted API is asked for anything.
// The first two fail while the client is made, the other two on the store's reply.
TEST_F(SsmE2E, StartUpFailures) {
  struct Case {
    const char* name;
    int status;  // of the store's reply; 0: the store is not reached
    std::string body;
    std::vector<std::string> env;  // besides HOME; empty: the store's usual settings
    std::string message;
  };
  const Case cases[] = {
      {"no region", 0, "", {"AWS_ACCESS_KEY_ID=" + kCreds.AccessKeyId, "AWS_SECRET_ACCESS_KEY=" + kCreds.SecretAccessKey},
       "[FATAL] pid[%] failed to create ssm client: no region: set AWS_REGION, AWS_DEFAULT_REGION or region in the "
       "config file's profile \"default\"\n"},
      {"no credentials", 0, "", {"AWS_REGION=eu-central-1", "AWS_EC2_METADATA_DISABLED=true"},
       "[FATAL] pid[%] failed to create ssm client: no credentials found; tried environment (AWS_ACCESS_KEY_ID and "
       "AWS_SECRET_ACCESS_KEY not set), web identity (AWS_WEB_IDENTITY_TOKEN_FILE not set), profile \"default\" "
       "(not in the shared files), container (AWS_CONTAINER_CREDENTIALS_RELATIVE_URI and "
       "AWS_CONTAINER_CREDENTIALS_FULL_URI not set), instance metadata (disabled by AWS_EC2_METADATA_DISABLED)\n"},
      {"access denied", 400,
       R"({"__type":"AccessDeniedException","message":"User: arn:aws:iam::1:user/x is not authorized"})", {},
       "ssm GetParametersByPath: 400 Bad Request: AccessDeniedException: User: arn:aws:iam::1:user/x is not "
       "authorized"},
      {"garbage", 200, "<html>proxy page</html>", {}, "ssm GetParametersByPath: reply is not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetReply stays in force for later runs. The cases with status 0 come first and do not name
    // this store's address, so they neither need nor see a reply.
    if (c.status) ssm_.SetReply(c.status, c.body);
    // The required options are given here, so a missing host id or token cannot be what ends the
    // run.
    const std::vector<std::string> args = {"--host-id=7", "--api-token=e2e-token"};
    // An entry with its own environment must have exactly two elements, as both are taken by
    // index. An empty one selects StartAgent with its full set of AWS settings.
    auto agent = c.env.empty() ? StartAgent(args, {"LK_PARAMETER_STORE_PREFIX=/a"})
                               : Launch(args, {"LK_PARAMETER_STORE_PREFIX=/a", c.env[0], c.env[1]});
    EXPECT_EQ(agent->Wait(20s), 1) << agent->Err();
    std::string want = c.message;
    // The process id is known only once the agent runs, so the 6 characters `pid[%]` are replaced
    // now: for process 4321 they become `pid[4321]`. Messages without the mark are left alone.
    if (const size_t at = want.find("pid[%]"); at != std::string::npos) {
      want.replace(at, 6, "pid[" + std::to_string(agent->pid()) + "]");
    }
    EXPECT_TRUE(Contains(agent->Err(), want)) << agent->Err();
    EXPECT_FALSE(Contains(agent->Err(), kCreds.SecretAccessKey));
    EXPECT_FALSE(Contains(agent->Err(), kCreds.AccessKeyId));
  }
  // One request for each of the two cases with a reply, so neither the 400 nor the unreadable body
  // was tried again.
  EXPECT_EQ(ssm_.Calls().size(), 2u);
  EXPECT_TRUE(api_.Requests().empty());
}

}  // namespace
}  // namespace lk::e2e
