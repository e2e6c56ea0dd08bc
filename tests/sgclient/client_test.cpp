// The security gateway client against the fake API server standing in for
// the gateway, over plain HTTP and HTTPS.
#include "sgclient/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apiclient/client.h"
#include "apiclient/fake_api.h"
#include "apiclient/recording_transport.h"
#include "support/testsupport.h"
#include "support/tls_cert.h"

namespace lk::sgclient {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using apiclient::testing::ApiReply;
using apiclient::testing::CannedReply;
using apiclient::testing::FakeApi;
using apiclient::testing::RecordedRequest;
using apiclient::testing::RecordingTransport;
using Fields = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

using Samples = std::vector<std::shared_ptr<QuerySample>>;

// Builds one sample for the request list. A plan left out goes on the wire as null, and an id left
// out drops the lksgId member, as SampleRecords checks.
std::shared_ptr<QuerySample> Sample(std::string text, std::string plan = "", std::string planErr = "",
                                    std::string id = "") {
  return std::make_shared<QuerySample>(QuerySample{std::move(text), std::move(plan), std::move(planErr), std::move(id)});
}

// Runs the client against a live fake server. The base URL is shared by the whole process, so each
// test sets it on entry and puts the default back on exit.
class SgClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(gw_.Start());
    // The client was already built as a member by now, so these tests also rely on it picking up
    // the base URL after construction.
    SetBaseURL(gw_.BaseURL());
  }
  void TearDown() override { SetBaseURL(kDefaultBaseURL); }

  // The JSON body of the one request the gateway got.
  std::string OnlyBody() {
    // The count is checked with EXPECT because ASSERT returns void and cannot be used in a
    // function returning a string. The empty check below then keeps reqs[0] from being read when
    // nothing arrived.
    const auto reqs = gw_.Requests();
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? "" : reqs[0].body;
  }

  FakeApi gw_;  // outlives the client
  std::shared_ptr<Client> client_ = NewClient("");  // as start-up makes it: default transport
};

TEST_F(SgClientTest, SaveSamplesPostsGzippedJSONAndDecodesTheHashes) {
  // The unknown member "extra" must be ignored, and "hashes" must land in SampleIds.
  gw_.SetReply("/api/v1/queries/samples",
               ApiReply{.body = R"({"hashes":["h1","h2"],"known":1,"queued":2,"overload":3,"extra":true})"});
  SaveSamplesResponse out;
  // The angle brackets in the second text are there for the escaping check on the body below, and
  // its planErr shows that a sample can carry an error in place of a plan.
  const Reply r = client_->Queries.SaveSamples({Sample("select 1"), Sample("select <2>", "", "no plan")}, out);
  ASSERT_FALSE(r.Err) << r.Err.text();
  ASSERT_TRUE(r.Response);
  EXPECT_EQ(r.Response->StatusCode, 200);
  EXPECT_THAT(out.SampleIds, ElementsAre("h1", "h2"));
  EXPECT_EQ(out.Known, 1);
  EXPECT_EQ(out.Queued, 2);
  EXPECT_EQ(out.Overload, 3);

  const auto reqs = gw_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& req = reqs[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/api/v1/queries/samples");
  EXPECT_EQ(req.query, "");
  EXPECT_EQ(req.Header("User-Agent"), "larkspindle-go-sg-client/v0.1");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("Content-Encoding"), "gzip");
  // The length must count the compressed bytes that were sent, not the decoded JSON in req.body.
  EXPECT_EQ(req.Header("Content-Length"), std::to_string(req.rawBody.size()));
  ASSERT_GE(req.rawBody.size(), 2u);
  EXPECT_EQ(req.rawBody.substr(0, 2), "\x1f\x8b");  // gzip magic
  EXPECT_EQ(req.body, R"([{"text":"select 1","plan":null,"planErrMsg":""},)"
                      R"({"text":"select \u003c2\u003e","plan":null,"planErrMsg":"no plan"}])");
}

// Each case is sent as a list of one, so the expected body is the record between square brackets.
// Plans are embedded as JSON, not quoted again: the spaces between the tokens of the object plan
// vanish, while the one inside "Node Type" stays.
TEST_F(SgClientTest, SampleRecords) {
  const struct {
    const char* name;
    std::shared_ptr<QuerySample> sample;
    std::string json;
  } cases[] = {
      {"empty plan is null", Sample("q"), R"({"text":"q","plan":null,"planErrMsg":""})"},
      {"object plan embedded", Sample("q", R"({ "Plan": {"Node Type": "Seq Scan", "Rows": 2} })"),
       R"({"text":"q","plan":{"Plan":{"Node Type":"Seq Scan","Rows":2}},"planErrMsg":""})"},
      {"string plan embedded", Sample("q", R"("seq scan")"), R"({"text":"q","plan":"seq scan","planErrMsg":""})"},
      {"identifier when set", Sample("", "", "", "sg-9"), R"({"text":"","plan":null,"planErrMsg":"","lksgId":"sg-9"})"},
      {"null entry", nullptr, "null"},
  };
  for (const auto& c : cases) {
    // OnlyBody expects exactly one request, so those of earlier cases have to go first.
    gw_.ClearRequests();
    SaveSamplesResponse out;
    EXPECT_FALSE(client_->Queries.SaveSamples({c.sample}, out).Err) << c.name;
    EXPECT_EQ(OnlyBody(), "[" + c.json + "]") << c.name;
  }
}

// One bad plan fails the whole call, even though the sample before it is fine. Seq Scan on t
// without JSON quotes is not a JSON value, unlike the quoted string plan in SampleRecords.
TEST_F(SgClientTest, InvalidPlanFailsBeforeSending) {
  SaveSamplesResponse out;
  // A stale value, to show that the result is reset even when nothing is sent.
  out.Known = 7;
  const Reply r = client_->Queries.SaveSamples({Sample("q", "{}"), Sample("q", "Seq Scan on t")}, out);
  EXPECT_THAT(r.Err.text(), StartsWith("json: error calling MarshalJSON"));
  EXPECT_FALSE(r.Response);
  EXPECT_EQ(out.Known, 0);
  EXPECT_TRUE(gw_.Requests().empty());
}

// In each of these cases a response did arrive, so Reply holds both the error and the response.
// What gets decoded differs: a 500 still fills the result from its JSON, a redirect does not, and
// a member of the wrong kind is skipped while its neighbours are kept.
TEST_F(SgClientTest, FailedExchanges) {
  const std::string url = gw_.BaseURL() + "/v1/queries/samples";
  const struct {
    const char* name;
    ApiReply reply;
    std::string error;
    SaveSamplesResponse decoded;
  } cases[] = {
      {"redirect", {.status = 302, .body = R"({"known":9})", .header = {{"Location", "/elsewhere"}}},
       "Post \"" + url + "\": sg-client does not follow HTTP redirects", {}},
      {"server error keeps its JSON", {.status = 500, .body = R"({"known":4,"overload":1})"},
       "HTTP Status Code: 500 Internal Server Error", {.Known = 4, .Overload = 1}},
      {"unavailable", {.status = 503, .body = ""}, "HTTP Status Code: 503 Service Unavailable", {}},
      {"wrong kind is skipped", {.body = R"({"known":"many","hashes":["a"],"queued":5})"},
       "json: cannot unmarshal string into Go struct field SaveSamplesResponse.known of type int64",
       {.SampleIds = {"a"}, .Queued = 5}},
      {"not JSON", {.body = "<html>", .contentType = "text/html"},
       "invalid character '<' looking for beginning of value", {}},
  };
  for (const auto& c : cases) {
    gw_.SetReply("/api/v1/queries/samples", c.reply);
    SaveSamplesResponse out;
    const Reply r = client_->Queries.SaveSamples({Sample("q")}, out);
    EXPECT_EQ(r.Err.text(), c.error) << c.name;
    ASSERT_TRUE(r.Response) << c.name;
    EXPECT_EQ(out.SampleIds, c.decoded.SampleIds) << c.name;
    EXPECT_EQ(out.Known, c.decoded.Known) << c.name;
    EXPECT_EQ(out.Queued, c.decoded.Queued) << c.name;
    EXPECT_EQ(out.Overload, c.decoded.Overload) << c.name;
  }
  // One request per case, five in all. Following the redirect to /elsewhere would have added a
  // sixth.
  EXPECT_EQ(gw_.Requests().size(), std::size(cases));  // no redirect was followed
}

TEST_F(SgClientTest, DryRunOfTheApiClientDoesNotStopTheGateway) {
  // Start-up makes the API client read-only for "dry-run"; the gateway is
  // still written.
  apiclient::SetBaseURL(gw_.BaseURL());
  // Both clients point at the same fake server, so a write by the read-only one would show up in
  // the request count below.
  auto api = apiclient::Client::New("tok");
  api->SetReadOnly(true);
  EXPECT_FALSE(api->Queries.AddSamples({}).Err);
  SaveSamplesResponse out;
  EXPECT_FALSE(client_->Queries.SaveSamples({Sample("q")}, out).Err);
  // The fixture resets only the gateway's base URL, so this one is reset by hand. It stands before
  // the first ASSERT of the test, whose early return would otherwise skip it.
  apiclient::SetBaseURL(apiclient::kDefaultBaseURL);
  const auto reqs = gw_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/api/v1/queries/samples");
}

// What the client hands its transport, field by field.
class SgClientRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { SetBaseURL("https://gw.local:1237"); }
  void TearDown() override { SetBaseURL(kDefaultBaseURL); }

  std::shared_ptr<RecordingTransport> t_ = std::make_shared<RecordingTransport>();
  std::shared_ptr<Client> client_ = Client::New("", t_);
};

// Only the base URL and the path make up the address: the /api seen in the other tests is part of
// the fake server's base URL.
TEST_F(SgClientRequestTest, HeadersLimitAndURL) {
  SaveSamplesResponse out;
  ASSERT_FALSE(client_->Queries.SaveSamples({Sample("q")}, out).Err);
  const RecordedRequest req = t_->Last();
  EXPECT_EQ(req.url, "https://gw.local:1237/v1/queries/samples");
  // An ordered list, so an added, missing, repeated or reordered header fails the comparison.
  const Fields want = {{"Accept", "application/json"},
                       {"Cache-Control", "no-cache, no-store"},
                       {"Pragma", "no-cache"},
                       {"Authorization", "Bearer "},
                       {"User-Agent", "larkspindle-go-sg-client/v0.1"},
                       {"Content-Type", "application/json"},
                       {"Content-Encoding", "gzip"}};
  EXPECT_EQ(req.header, want);
  EXPECT_EQ(req.timeout, 60s);
  EXPECT_FALSE(req.followRedirects);
  EXPECT_EQ(req.decodedBody, R"([{"text":"q","plan":null,"planErrMsg":""}])");
}

// A blank body counts as an empty result and not as an error, whether or not its length is stated.
// JSON that breaks off is an error, and the hash "a" read before the break must not reach the
// result.
TEST_F(SgClientRequestTest, BlankReplies) {
  const struct {
    const char* name;
    CannedReply reply;
    std::string error;
  } cases[] = {
      {"unstated length", {.body = "", .contentLength = -1}, ""},
      {"stated empty", {.body = ""}, ""},
      {"white space of unstated length", {.body = " \n", .contentLength = -1}, ""},
      {"cut short", {.body = R"({"hashes":["a")"}, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    t_->SetDefaultReply(c.reply);
    SaveSamplesResponse out;
    EXPECT_EQ(client_->Queries.SaveSamples({Sample("q")}, out).Err.text(), c.error) << c.name;
    EXPECT_TRUE(out.SampleIds.empty()) << c.name;
  }
}

// dir_ has to be declared before cert_, whose initializer writes its files into that directory. It
// also keeps them on disk until the test is over.
class SgClientHttpsTest : public ::testing::Test {
 protected:
  lk::testing::TempDir dir_;
  lk::testing::TestCert cert_ = lk::testing::MakeSelfSignedCert(dir_.path());
};

TEST_F(SgClientHttpsTest, CertificateIsChecked) {
  FakeApi gw({.tls = true, .certFile = cert_.certFile, .keyFile = cert_.keyFile});
  ASSERT_FALSE(gw.Start());
  SetBaseURL(gw.BaseURL());
  gw.SetReply("/api/v1/queries/samples", ApiReply{.body = R"({"hashes":["h"]})"});
  const struct {
    const char* name;
    // The first case trusts the server's own self-signed certificate as a root. The second leaves
    // the settings at their defaults, which do not know that certificate.
    xnet::Transport::Settings settings;
    bool ok;
  } cases[] = {
      {"trusted root", {.rootsPem = std::make_shared<const std::string>(cert_.certPem)}, true},
      {"unknown issuer", {}, false},
  };
  for (const auto& c : cases) {
    auto client = Client::New("", std::make_shared<xnet::Transport>(c.settings));
    SaveSamplesResponse out;
    const Reply r = client->Queries.SaveSamples({Sample("q")}, out);
    EXPECT_EQ(!r.Err, c.ok) << c.name << ": " << r.Err.text();
    EXPECT_EQ(out.SampleIds.size(), c.ok ? 1u : 0u) << c.name;
    if (!c.ok) {
      // Only the start of the message is pinned down, since the reason after it comes from the TLS
      // layer.
      EXPECT_THAT(r.Err.text(), HasSubstr("Post \"" + gw.BaseURL() + "/v1/queries/samples\": ")) << c.name;
    }
  }
  // The refused connection must fail before any HTTP request is sent, so only the trusted case is
  // counted.
  EXPECT_EQ(gw.Requests().size(), 1u);
  SetBaseURL(kDefaultBaseURL);
}

}  // namespace
}  // namespace lk::sgclient
