// The client over real HTTP(S): the xnet transport against the fake API.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "apiclient/client.h"
#include "apiclient/fake_api.h"
#include "core/json/decode.h"
#include "support/testsupport.h"
#include "support/tls_cert.h"
#include "xnet/transport.h"

namespace lk::apiclient {
namespace {

using ::testing::HasSubstr;
using testing::ApiReply;
using testing::FakeApi;
using namespace std::chrono_literals;

// Runs a fresh server, transport and client for each test. The client is built as a member, before
// SetUp sets the base URL, so these tests rely on the URL being looked up when a request is sent.
class ApiHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(api_.Start());
    SetBaseURL(api_.BaseURL());
  }
  // The base URL is set outside any client, so it would carry over into later tests if it weren't
  // put back.
  void TearDown() override { SetBaseURL(kDefaultBaseURL); }

  FakeApi api_;  // outlives the client and its transport
  std::shared_ptr<xnet::Transport> transport_ = std::make_shared<xnet::Transport>(xnet::Transport::Settings{});
  std::shared_ptr<Client> client_ = Client::New("tok-7", transport_);
};

TEST_F(ApiHttpTest, PostArrivesGzippedWithItsHeaders) {
  Event e;
  e.Message = "hello <world>";
  const Reply r = client_->Events.Create(e);
  ASSERT_FALSE(r.Err) << r.Err.text();
  ASSERT_TRUE(r.Response);
  EXPECT_EQ(r.Response->Status, "200 OK");

  const auto req = api_.WaitForRequest("/api/v2/events", 1s);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->method, "POST");
  EXPECT_EQ(req->Header("Authorization"), "Bearer tok-7");
  EXPECT_EQ(req->Header("User-Agent"), "larkspindle-go-api-client/v0.2.4");
  EXPECT_EQ(req->Header("Content-Encoding"), "gzip");
  // This is the client's first request, so its byte total equals the length of this one body,
  // counted after compression.
  EXPECT_EQ(req->Header("Content-Length"), std::to_string(client_->GetStats().Bytes));
  EXPECT_THAT(req->body, HasSubstr(R"("group":"system")"));
  EXPECT_THAT(req->body, HasSubstr(R"("message":"hello \u003cworld\u003e")"));
}

TEST_F(ApiHttpTest, GetWithQueryDecodesACompressedReply) {
  api_.SetReply("/api/v2/hosts/5/credentials",
                ApiReply{.body = R"({"user":")" + std::string(5000, 'u') + R"("})",
                         .header = {{"X-Lk-Meta-Credential-Type", "basic"}}});
  std::map<std::string, std::string> creds;
  const Reply r = client_->Hosts.GetCredentials(5, "elasticsearch", creds);
  ASSERT_FALSE(r.Err) << r.Err.text();
  EXPECT_EQ(creds["user"], std::string(5000, 'u'));
  EXPECT_EQ(r.Response->Header.Get("X-Lk-Meta-Credential-Type"), "basic");
  const auto reqs = api_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "type=elasticsearch");
  // Even a GET carries a JSON body, here an empty object.
  EXPECT_EQ(reqs[0].body, "{}");
}

TEST_F(ApiHttpTest, ErrorStatusesBringTheirJSONIntoTheTarget) {
  const struct {
    int status;
    std::string text;
  } cases[] = {{400, "400 Bad Request"}, {404, "404 Not Found"}, {500, "500 Internal Server Error"},
               {503, "503 Service Unavailable"}};
  for (const auto& c : cases) {
    api_.SetReply("/api/v2/hosts/1/agents/es/config", ApiReply{.status = c.status, .body = R"({"error":"nope"})"});
    // The byte count keeps growing over the cases, so the difference gives what this request sent,
    // which is the number the error text quotes.
    const uint64_t before = client_->GetStats().Bytes;
    std::map<std::string, std::string> out;
    const Reply r = client_->Agents.GetConfig(1, "es", out);
    const uint64_t sent = client_->GetStats().Bytes - before;
    EXPECT_EQ(r.Err.text(), "HTTP Status Code: " + c.text + " [sending " + std::to_string(sent) + " bytes]");
    // The error's JSON is decoded into the caller's map although the call fails, so callers can
    // read the server's reason.
    EXPECT_EQ(out, (std::map<std::string, std::string>{{"error", "nope"}}));
  }
}

// If the server left a GET's body unread, those bytes would be taken for the start of the next
// request on the same connection. Alternating GETs with tag changes would bring that out.
TEST_F(ApiHttpTest, GetBodiesKeepTheConnectionUsable) {
  for (int i = 0; i < 3; ++i) {
    std::map<std::string, std::string> out;
    ASSERT_FALSE(client_->Agents.GetConfig(1, "es", out).Err);
    ASSERT_FALSE(client_->Hosts.ModifyTags(1, {{"k", std::to_string(i)}}, std::nullopt).Err);
  }
  const auto reqs = api_.Requests();
  ASSERT_EQ(reqs.size(), 6u);
  // Even positions hold the GETs and odd ones the tag changes, so i / 2 is the round: at i = 4,
  // request 5 must carry the value "2".
  for (size_t i = 0; i < reqs.size(); i += 2) {
    EXPECT_EQ(reqs[i].method, "GET");
    EXPECT_EQ(reqs[i].body, "{}");
    EXPECT_EQ(reqs[i].Header("Content-Length"), std::to_string(reqs[i].rawBody.size()));
    // An absent removals argument is sent as null rather than left out.
    EXPECT_EQ(reqs[i + 1].body, R"({"additions":[{"key":"k","value":")" + std::to_string(i / 2) +
                                    R"("}],"removals":null})");
  }
}

// Runs both ways of receiving a body, the raw copy and the decoder. Each target starts with a
// value, so clearing it would show as well as overwriting it.
TEST_F(ApiHttpTest, NoContentLeavesTheTargetsUntouched) {
  api_.SetReply("/api/v2/x", ApiReply{.status = 204, .body = ""});
  std::string raw = "kept";
  Client::Result rawResult;
  rawResult.raw = &raw;
  std::map<std::string, std::string> decoded{{"old", "x"}};
  Client::Result decodeResult;
  decodeResult.decode = [&](std::string_view body) { return json::DecodeMap(body, decoded); };
  for (const Client::Result* result : {&rawResult, &decodeResult}) {
    const Reply r = client_->MakeRequest("GET", "/x", {}, nullptr, result);
    EXPECT_FALSE(r.Err) << r.Err.text();
    ASSERT_TRUE(r.Response);
    EXPECT_EQ(r.Response->StatusCode, 204);
  }
  EXPECT_EQ(raw, "kept");
  EXPECT_EQ(decoded, (std::map<std::string, std::string>{{"old", "x"}}));
}

TEST_F(ApiHttpTest, NamesWithSpacesAreSentEscaped) {
  ASSERT_FALSE(client_->Agents.SendProfile(1, "my agent", "heap dump", "x").Err);
  const auto reqs = api_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The server records the path as sent, without unescaping, so the %20 is visible here.
  EXPECT_EQ(reqs[0].path, "/api/v2/hosts/1/agents/my%20agent/profiles/heap%20dump");
}

TEST_F(ApiHttpTest, WaitForRequestGivesUpAfterItsTimeout) {
  EXPECT_FALSE(api_.WaitForRequest("/api/v2/none", 50ms));
  // The request is recorded before the delay starts, so the wait below can return while the caller
  // still awaits its reply.
  api_.SetReply("/api/v2/slow", ApiReply{.delay = 100ms});
  std::thread caller([&] { client_->MakeRequest("GET", "/slow", {}, nullptr, nullptr); });
  const auto req = api_.WaitForRequest("/api/v2/slow", 1s);
  // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  caller.join();
  ASSERT_TRUE(req);
  EXPECT_EQ(req->method, "GET");
}

TEST_F(ApiHttpTest, RedirectIsRefused) {
  api_.SetReply("/api/v2/x", ApiReply{.status = 302, .body = "", .header = {{"Location", "/api/v2/y"}}});
  const Reply r = client_->MakeRequest("GET", "/x", {}, nullptr, nullptr);
  EXPECT_EQ(r.Err.text(), "Get \"" + api_.BaseURL() + "/v2/x\": api-client does not follow HTTP redirects");
  // The refusal is an error, yet the redirect reply is handed over too, so the caller can look at
  // its status.
  ASSERT_TRUE(r.Response);
  EXPECT_EQ(r.Response->StatusCode, 302);
  // One recorded request shows that the Location target was never fetched.
  EXPECT_EQ(api_.Requests().size(), 1u);
}

TEST_F(ApiHttpTest, ServerThatNeverAnswers) {
  // The handler stays blocked until the fixture destroys the server, whose destructor calls Stop.
  api_.SetReply("/api/v2/hosts/1/cluster", ApiReply{.hang = true});
  client_->SetTimeout(300ms);
  int64_t id = 1;
  const Reply r = client_->Hosts.SetCluster(1, "prod", id);
  EXPECT_EQ(r.Err.text(), "Put \"" + api_.BaseURL() +
                             "/v2/hosts/1/cluster\": request timed out after 300ms "
                             "(Client.Timeout exceeded while awaiting headers)");
  EXPECT_FALSE(r.Response);
  // The id began as 1, so 0 shows that a failed call resets it instead of leaving the old value.
  EXPECT_EQ(id, 0);
  // A request counts even when no reply comes.
  EXPECT_EQ(client_->GetStats().Requests, 1u);
}

// The first two bodies reach the decoder and give its plain messages. The third is two quotes
// longer than the limit, 8388610 bytes against 8388608, so the transport refuses it and the error
// names the method and URL.
TEST_F(ApiHttpTest, RepliesThatDoNotDecode) {
  const struct {
    const char* name;
    ApiReply reply;
    std::string error;
  } cases[] = {
      {"html", {.body = "<html>oops</html>", .contentType = "text/html"},
       "invalid character '<' looking for beginning of value"},
      {"cut short", {.body = R"({"a":"b)"}, "unexpected EOF"},
      {"huge", {.body = "\"" + std::string(kMaxReplyBytes, 'z') + "\""},
       "Get \"" + api_.BaseURL() + "/v2/hosts/1/agents/es/config\": reply body exceeds the limit of 8388608 bytes"},
  };
  for (const auto& c : cases) {
    api_.SetReply("/api/v2/hosts/1/agents/es/config", c.reply);
    std::map<std::string, std::string> out;
    EXPECT_EQ(client_->Agents.GetConfig(1, "es", out).Err.text(), c.error) << c.name;
  }
}

TEST_F(ApiHttpTest, DefaultTransportWhenNoneIsGiven) {
  auto client = Client::New("tok-d");
  const Reply r = client->MakeRequest("GET", "/d", {}, nullptr, nullptr);
  ASSERT_FALSE(r.Err) << r.Err.text();
  const auto req = api_.WaitForRequest("/api/v2/d", 1s);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Header("Authorization"), "Bearer tok-d");
}

// The directory is declared before the certificate because the certificate's files are written
// into it, and members are initialized in that order.
class ApiHttpsTest : public ::testing::Test {
 protected:
  lk::testing::TempDir dir_;
  lk::testing::TestCert cert_ = lk::testing::MakeSelfSignedCert(dir_.path());
};

TEST_F(ApiHttpsTest, CertificateIsChecked) {
  FakeApi api({.tls = true, .certFile = cert_.certFile, .keyFile = cert_.keyFile});
  ASSERT_FALSE(api.Start());
  SetBaseURL(api.BaseURL());
  const struct {
    const char* name;
    xnet::Transport::Settings settings;
    bool ok;
  } cases[] = {
      {"trusted root", {.rootsPem = std::make_shared<const std::string>(cert_.certPem)}, true},
      {"unknown issuer", {}, false},
      {"checks off", {.insecureSkipVerify = true}, true},
  };
  for (const auto& c : cases) {
    // Each case gets its own transport, so no connection accepted under other settings can be
    // reused.
    auto client = Client::New("t", std::make_shared<xnet::Transport>(c.settings));
    Event e;
    const Reply r = client->Events.Create(e);
    EXPECT_EQ(!r.Err, c.ok) << c.name << ": " << r.Err.text();
    if (!c.ok) {
      // Only the prefix is compared; the rest of the message is left open.
      EXPECT_THAT(r.Err.text(), HasSubstr("Post \"" + api.BaseURL() + "/v2/events\": ")) << c.name;
    }
  }
  // The refused certificate ends the connection before a request is sent, so only the two accepted
  // cases are recorded.
  EXPECT_EQ(api.Requests().size(), 2u);
  // This fixture has no TearDown, so the test puts the default back itself.
  SetBaseURL(kDefaultBaseURL);
}

}  // namespace
}  // namespace lk::apiclient
