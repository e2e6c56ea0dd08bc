/*
 * Checks what the client's service calls put on the wire and what they make of the replies. The
 * calls go through a real Client into a RecordingTransport, which stores the request and returns a
 * programmed reply, so the tests can compare method, URL, headers and unzipped body without a
 * network. The remaining tests cover reply decoding, masking of secret settings, defaults, calls
 * refused before sending, the cluster id rules and read-only mode.
 */
#include <gtest/gtest.h>

#include <functional>

#include "apiclient/client.h"
#include "apiclient/recording_transport.h"

namespace lk::apiclient {
namespace {

using testing::CannedReply;
using testing::RecordingTransport;

// The base URL is set by a free function and outlives a test, so TearDown puts the default back
// for tests that run later. The client is built with the fixture, before SetUp runs; the URLs
// expected below therefore rely on the base being read when a request is made, not when the client
// is created.
class ApiServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { SetBaseURL("https://h/api"); }
  void TearDown() override { SetBaseURL(kDefaultBaseURL); }

  // Declared before the client because members are initialized in this order and the client's
  // initializer uses it. Keeping the pointer lets a test program replies and inspect requests
  // after handing the transport over.
  std::shared_ptr<RecordingTransport> t_ = std::make_shared<RecordingTransport>();
  std::shared_ptr<Client> c_ = Client::New("tok", t_);
};

// One row per operation, run in turn on the same client, so the endpoint statistics at the end
// cover the whole table.
TEST_F(ApiServicesTest, EveryOperationSendsItsRequest) {
  std::map<std::string, std::string> out;
  int64_t clusterId = 0;
  Event event;
  // A group set by the caller must be sent as it is; the default for an empty one has its own
  // test.
  event.Group = "db";
  const struct {
    const char* name;
    std::function<Reply()> call;
    std::string method;
    std::string url;
    // Compared after unzipping. The two GET rows expect a body as well, "{}". An empty feature
    // list is expected as null, not [], and the profile's bytes 00 01 FE as the base64 string
    // "AAH+".
    std::string body;
  } cases[] = {
      {"check-in",
       [&] { return c_->Agents.CheckIn(7, "es", AgentStatus{12, "v1", 10, "sha", 20, {}}); },
       "POST", "https://h/api/v2/hosts/7/agents/es/checkin",
       R"({"pid":12,"version":"v1","started":10,"sha":"sha","ts":20,"tasks":null})"},
      {"features",
       [&] { return c_->Agents.PublishFeatures(7, "es", {AgentFeature{"f", "d", "on", "info", "", {}, 3}}); },
       "POST", "https://h/api/v2/hosts/7/agents/es/features",
       R"([{"name":"f","description":"d","state":"on","severity":"info","extra":"","ts":3}])"},
      {"no features", [&] { return c_->Agents.PublishFeatures(7, "es", {}); }, "POST",
       "https://h/api/v2/hosts/7/agents/es/features", "null"},
      {"get config", [&] { return c_->Agents.GetConfig(7, "es", out); }, "GET",
       "https://h/api/v2/hosts/7/agents/es/config", "{}"},
      {"report config", [&] { return c_->Agents.ReportConfig(7, "es", {{"a", ConfigElem{"1", "", false}}}); },
       "PUT", "https://h/api/v2/hosts/7/agents/es/config/current?version=1", R"({"Elems":{"a":{"value":"1"}}})"},
      {"profile", [&] { return c_->Agents.SendProfile(7, "es", "cpu", std::string("\0\x01\xfe", 3)); }, "POST",
       "https://h/api/v2/hosts/7/agents/es/profiles/cpu", R"("AAH+")"},
      {"event", [&] { return c_->Events.Create(event); }, "POST", "https://h/api/v2/events",
       R"({"start":0,"uuid":"","host":0,"type":"","group":"db","metric":"","duration":0,"level":"",)"
       R"("score":0,"digest":"0","message":"","meta":""})"},
      {"get credentials", [&] { return c_->Hosts.GetCredentials(7, "elasticsearch", out); }, "GET",
       "https://h/api/v2/hosts/7/credentials?type=elasticsearch", "{}"},
      {"set credentials",
       [&] { return c_->Hosts.SetCredentials(7, "elasticsearch", {{"user", "u"}, {"password", "p&"}}); }, "PUT",
       "https://h/api/v2/hosts/7/credentials?type=elasticsearch", R"({"password":"p\u0026","user":"u"})"},
      {"tags", [&] { return c_->Hosts.ModifyTags(7, {{"env", "prod"}}, std::nullopt); }, "PUT",
       "https://h/api/v2/hosts/7/tags", R"({"additions":[{"key":"env","value":"prod"}],"removals":null})"},
      {"cluster", [&] { return c_->Hosts.SetCluster(7, "prod", clusterId); }, "PUT",
       "https://h/api/v2/hosts/7/cluster", R"({"name":"prod"})"},
      {"asserts", [&] { return c_->Asserts.Create({Assert{.ID = 1, .Condition = "c"}}); }, "POST",
       "https://h/api/v2/asserts/asserts",
       R"([{"id":1,"host":0,"assertType":0,"checkTs":0,"lastSeen":0,"passed":false,"suppressed":0,)"
       R"("userSuppressed":0,"condition":"c","message":"","severity":""}])"},
      {"samples", [&] { return c_->Queries.AddSamples({nullptr}); }, "POST", "https://h/api/v2/queries/samples",
       "[null]"},
  };
  // SetCluster treats a reply without a cluster field as an error, so it needs a real answer. The
  // other operations succeed with the transport's default, an empty 200.
  t_->SetReply("/cluster", CannedReply{.body = R"({"cluster":1})"});
  for (const auto& c : cases) {
    const Reply r = c.call();
    EXPECT_FALSE(r.Err) << c.name << ": " << r.Err.text();
    // The calls run one after another, so the last recorded request belongs to the current row.
    const auto req = t_->Last();
    EXPECT_EQ(req.method, c.method) << c.name;
    EXPECT_EQ(req.url, c.url) << c.name;
    EXPECT_EQ(req.Header("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(req.Header("Content-Encoding"), "gzip") << c.name;
    EXPECT_EQ(req.decodedBody, c.body) << c.name;
  }
  // Statistics are grouped by the first path segment after the version. The agent calls go to
  // hosts/7/agents/..., so they count under "hosts" and no "agents" entry is expected.
  const auto bytes = c_->GetStats().BytesByEndpoint;
  EXPECT_EQ(std::vector<std::string>({"asserts", "events", "hosts", "queries"}),
            [&] {
              // Reduces the map to its names; the byte counts themselves are not compared.
              std::vector<std::string> names;
              for (const auto& [name, n] : bytes) names.push_back(name);
              return names;
            }());
}

TEST_F(ApiServicesTest, GetConfigAndCredentialsDecodeTheReply) {
  t_->SetReply("/config", CannedReply{.body = R"({"interval":"10s","x":"y"})"});
  // Matching ignores the query, so this answers ".../hosts/1/credentials?type=es".
  t_->SetReply("/credentials",
               CannedReply{.body = R"({"user":"u"})", .header = {{"X-Lk-Meta-Credential-Type", "basic"}}});
  std::map<std::string, std::string> config, creds;
  ASSERT_FALSE(c_->Agents.GetConfig(1, "es", config).Err);
  EXPECT_EQ(config, (std::map<std::string, std::string>{{"interval", "10s"}, {"x", "y"}}));
  const Reply r = c_->Hosts.GetCredentials(1, "es", creds);
  ASSERT_FALSE(r.Err);
  EXPECT_EQ(creds, (std::map<std::string, std::string>{{"user", "u"}}));
  // Fatal on purpose: the next line dereferences the response.
  ASSERT_TRUE(r.Response);
  EXPECT_EQ(r.Response->Header.Get("X-Lk-Meta-Credential-Type"), "basic");
}

// Masking goes by the key's prefix "secret-", not by the sensitive flag: "secret-key" and even the
// bare "secret-" have their value replaced by "secret", while "secret" without the dash and the
// flagged "api-token" keep theirs. Empty and null values stay as they are, so the receiver can
// still tell unset from set. Source and flag are sent unchanged.
TEST_F(ApiServicesTest, ReportConfigMasksSecrets) {
  t_->SetDefaultReply(CannedReply{.body = R"({"status":"ok"})"});
  const Reply r = c_->Agents.ReportConfig(1, "es",
                                          {{"secret-key", ConfigElem{"k1", "file", false}},
                                           {"secret-", ConfigElem{"k2", "", false}},
                                           {"secret-empty", ConfigElem{"", "env", false}},
                                           {"secret-none", ConfigElem{std::nullopt, "", false}},
                                           {"secret", ConfigElem{"kept", "", false}},
                                           {"api-token", ConfigElem{"tok-9", "cmdline", true}}});
  ASSERT_FALSE(r.Err) << r.Err.text();
  EXPECT_EQ(t_->Last().decodedBody,
            R"({"Elems":{"api-token":{"value":"tok-9","source":"cmdline","sensitive":true},)"
            R"("secret":{"value":"kept"},"secret-":{"value":"secret"},"secret-empty":{"value":"","source":"env"},)"
            R"("secret-key":{"value":"secret","source":"file"},"secret-none":{"value":null}}})");
}

TEST_F(ApiServicesTest, EventGroupDefaultsToSystem) {
  Event e;
  ASSERT_FALSE(c_->Events.Create(e).Err);
  // Create writes the default back into the caller's event, so the object and the request body
  // agree.
  EXPECT_EQ(e.Group, "system");
  EXPECT_NE(t_->Last().decodedBody.find(R"("group":"system")"), std::string::npos);
}

// The host type is checked before a request is built: there is an error but no response, the
// transport sees nothing and the request statistics stay at zero.
TEST_F(ApiServicesTest, EmptyHostTypeSendsNothing) {
  std::map<std::string, std::string> out;
  const Reply get = c_->Hosts.GetCredentials(1, "", out);
  const Reply set = c_->Hosts.SetCredentials(1, "", {{"a", "b"}});
  for (const Reply* r : {&get, &set}) {
    EXPECT_EQ(r->Err.text(), "empty host type");
    EXPECT_FALSE(r->Response);
  }
  EXPECT_EQ(t_->Count(), 0u);
  EXPECT_EQ(c_->GetStats().Requests, 0u);
}

// A cluster id is accepted just from a 200 reply with an integer of zero or more. The table
// separates replies whose status is wrong from those whose body is, and includes a transport
// failure.
TEST_F(ApiServicesTest, SetCluster) {
  const struct {
    const char* name;
    CannedReply reply;
    int64_t id;
    std::string error;
  } cases[] = {
      {"cluster id", {.body = R"({"cluster":7,"other":1})"}, 7, ""},
      {"zero", {.body = R"({"cluster":0})"}, 0, ""},
      {"negative", {.body = R"({"cluster":-1})"}, 0, "cluster field invalid or not present"},
      {"missing", {.body = R"({"id":3})"}, 0, "cluster field invalid or not present"},
      {"empty reply", {.body = ""}, 0, "cluster field invalid or not present"},
      {"created", {.status = 201, .body = R"({"cluster":7})"}, 0, "unexpected http status"},
      {"no content", {.status = 204, .contentLength = 0}, 0, "unexpected http status"},
      {"conflict", {.status = 409, .body = R"({"cluster":7})"}, 0, "HTTP Status Code: 409 Conflict [sending "},
      {"wrong type", {.body = R"({"cluster":"7"})"}, 0, "json: cannot unmarshal string into Go value of type int64"},
      {"fraction", {.body = R"({"cluster":1.5})"}, 0, "json: cannot unmarshal number 1.5 into Go value of type int64"},
      {"not JSON", {.body = "ok"}, 0, "invalid character 'o' looking for beginning of value"},
      {"transport", {.error = Error("down")}, 0, "down"},
  };
  for (const auto& c : cases) {
    t_->SetReply("/cluster", c.reply);
    // Neither 0 nor an id used in the table, so the check below proves that a failed call resets
    // the output to 0 instead of leaving it alone.
    int64_t id = 99;
    // The spaces and the tab around the name must be gone from the body checked below.
    const Reply r = c_->Hosts.SetCluster(3, "  prod \t", id);
    // Compares the start of the text, because some messages go on with details of the request.
    // With an empty expectation this check passes for whatever text there is, so the next line is
    // needed to catch an unexpected error.
    EXPECT_EQ(r.Err.text().substr(0, c.error.size()), c.error) << c.name;
    EXPECT_EQ(r.Err.text().empty(), c.error.empty()) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
    // Holds for the transport failure too, since the request is recorded even when the reply is an
    // error.
    EXPECT_EQ(t_->Last().decodedBody, R"({"name":"prod"})") << c.name;
  }
}

// In read-only mode writes report success without reaching the transport. SetCluster cannot do
// that, because it has to return an id and there is no reply to take one from; it fails as it does
// for an empty reply and sets the id from 5 to 0.
TEST_F(ApiServicesTest, DryRunMutesWritesAndSetClusterFails) {
  c_->SetReadOnly(true);
  int64_t id = 5;
  Event e;
  EXPECT_FALSE(c_->Events.Create(e).Err);
  EXPECT_FALSE(c_->Hosts.ModifyTags(1, {}, std::nullopt).Err);
  EXPECT_EQ(c_->Hosts.SetCluster(1, "prod", id).Err.text(), "cluster field invalid or not present");
  EXPECT_EQ(id, 0);
  EXPECT_EQ(t_->Count(), 0u);
  std::map<std::string, std::string> config;
  EXPECT_FALSE(c_->Agents.GetConfig(1, "es", config).Err);
  // Reads are still sent: the count goes from 0 after three writes to 1 after the GET.
  EXPECT_EQ(t_->Count(), 1u);
}

}  // namespace
}  // namespace lk::apiclient
