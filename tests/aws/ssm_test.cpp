/*
 * Runs the SSM client against a fake server and checks both ends: what the server recorded of a
 * request and what the client made of the reply. The fixture tests build their client through
 * Client(), which fixes the clock so that dates and signatures are the same on every run. Some
 * then hand that client to config::readParameterStore, which adds paging and the merging of
 * prefixes on top of single GetParametersByPath calls. The factory test takes the other route and
 * builds its store from environment variables alone.
 */
#include "aws/ssm.h"

#include <gtest/gtest.h>

#include "aws/factory.h"
#include "aws/fake_env.h"
#include "aws/fake_ssm.h"

namespace lk::aws {
namespace {

using namespace std::chrono_literals;
using testing::FakeEnvironment;
using testing::FakeSsm;
using testing::SsmCall;
using Values = std::map<std::string, std::string>;

// The empty session token makes these long-term credentials. A fake that was given them reports
// any session token in a request as a problem.
const Credentials kCreds{"AKIDTEST", "test-secret-key", ""};
const TimePoint kNow = TimePoint(std::chrono::seconds(1700000000));  // 2023-11-14T22:13:20Z

// Owns the clock and the transport shared by the clients of one test. A client holds on to the
// clock by plain pointer, so it must not outlive the fixture; a client local to a test body meets
// this, since the body ends before the fixture is destroyed.
class SsmClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<SsmClient> Client(const std::string& url, Credentials creds = kCreds) {
    SsmSettings s;
    // A URL that does not parse is only recorded as a failure here, and a client is still
    // returned.
    EXPECT_FALSE(xnet::ParseURL(url, s.endpoint));
    s.region = "us-east-1";
    s.creds = std::move(creds);
    s.transport = transport_;
    s.clock = &clock_;
    return std::make_unique<SsmClient>(std::move(s));
  }

  FakeClock clock_{kNow};
  std::shared_ptr<xnet::Transport> transport_ = std::make_shared<xnet::Transport>(xnet::Transport::Settings{});
};

TEST_F(SsmClientTest, PagesThroughSignedRequests) {
  // Temporary credentials, so that the session token's header is exercised along with the
  // signature.
  const Credentials creds{"AKIDTEST", "test-secret-key", "session-token"};
  FakeSsm fake({creds});
  // Three names lie directly under /a/, which is more than the fake puts on one page, so reading
  // that prefix takes a second request.
  fake.Put("/a/api-token", "from-store");
  fake.Put("/a/host-id", "7");
  fake.Put("/a/log-level", "4");
  fake.Put("/a/deeper/skipped", "x");
  fake.Put("/b/api-token", "second-prefix");
  fake.Put("/b/run-dir", "/tmp/x");
  auto client = Client(fake.URL(), creds);

  Values values;
  ASSERT_FALSE(config::readParameterStore(*client, "/a,/b", values));
  // Four of the six stored values come back. /a/deeper/skipped lies a level below the prefix and
  // the request is not recursive, and api-token under /b loses to the one already read from /a.
  EXPECT_EQ(values, (Values{{"api-token", "from-store"}, {"host-id", "7"}, {"log-level", "4"}, {"run-dir", "/tmp/x"}}));

  const std::vector<SsmCall> calls = fake.Calls();
  // This has to be an ASSERT: the loop below uses the number of calls to index want, which has
  // three entries.
  ASSERT_EQ(calls.size(), 3u);
  const std::pair<std::string, std::string> want[] = {{"/a/", ""}, {"/a/", "page-2"}, {"/b/", ""}};
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    // The fake checks each signature itself and records its verdict; an empty text means that it
    // found nothing wrong.
    EXPECT_EQ(calls[i].signatureProblem, "");
    EXPECT_EQ(calls[i].path, want[i].first);
    EXPECT_EQ(calls[i].nextToken, want[i].second);
    EXPECT_FALSE(calls[i].recursive);
    EXPECT_TRUE(calls[i].withDecryption);
    EXPECT_EQ(calls[i].target, "AmazonSSM.GetParametersByPath");
    EXPECT_EQ(calls[i].contentType, "application/x-amz-json-1.1");
    EXPECT_EQ(calls[i].amzDate, "20231114T221320Z");  // the injected clock
    EXPECT_EQ(calls[i].securityToken, "session-token");
  }
}

// Shows that the fake's check can fail, without which the empty signatureProblem expected in the
// paging test would prove little.
TEST_F(SsmClientTest, TheSignatureCheckCatchesEveryDifference) {
  const Credentials temporary{"AKIDTEST", "test-secret-key", "session-token"};
  // Each row pairs the credentials the server accepts with those the client signs with. A wrong
  // token is reported in the same words as a missing one.
  const struct {
    Credentials server, client;
    std::string problem;
  } cases[] = {
      {kCreds, {"AKIDTEST", "wrong-secret", ""}, "signature mismatch"},
      {kCreds, temporary, "a session token where none belongs"},
      {temporary, kCreds, "session token missing or not signed"},
      {temporary, {"AKIDTEST", "test-secret-key", "other-token"}, "session token missing or not signed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    FakeSsm fake({c.server});
    auto client = Client(fake.URL(), c.client);
    std::optional<config::ParameterPage> page;
    const Error err = client->GetParametersByPath("/a/", "", page);
    // The client sees one and the same refusal in all rows; only the fake's record tells the
    // causes apart.
    EXPECT_EQ(err.text(),
              "ssm GetParametersByPath: 400 Bad Request: InvalidSignatureException: The request signature we "
              "calculated does not match the signature you provided.");
    // Guards the index on the next line, and shows that the client does not repeat a request
    // refused with status 400.
    ASSERT_EQ(fake.Calls().size(), 1u);
    EXPECT_EQ(fake.Calls()[0].signatureProblem, c.problem);
  }
}

TEST_F(SsmClientTest, Replies) {
  // The page member matters only for rows that succeed, because a failed call must leave the page
  // unset.
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string error;  // empty: success
    bool page = true;   // a page is returned
  };
  // In the second row the error type is cut down to what stands between '#' and ':', so
  // "com.amazonaws.ssm#ParameterNotFound:x" reads ParameterNotFound. The message is accepted under
  // "message" as well as "Message". A body that is not JSON adds nothing to the status.
  const Case cases[] = {
      {"access denied", 400, R"({"__type":"AccessDeniedException","message":"User is not authorized"})",
       "ssm GetParametersByPath: 400 Bad Request: AccessDeniedException: User is not authorized"},
      {"qualified type, Message", 400, R"({"__type":"com.amazonaws.ssm#ParameterNotFound:x","Message":"gone"})",
       "ssm GetParametersByPath: 400 Bad Request: ParameterNotFound: gone"},
      {"status alone", 503, "<html>busy</html>", "ssm GetParametersByPath: 503 Service Unavailable"},
      {"empty reply", 200, "", "", false},
      {"garbage", 200, "<html>",
       "ssm GetParametersByPath: reply is not valid JSON: invalid character '<' looking for beginning of value"},
      {"truncated", 200, R"({"Parameters":[{"Name":"/a/x","Value":"top-sec)",
       "ssm GetParametersByPath: reply is not valid JSON: unexpected end of JSON input"},
      {"not an object", 200, "[]", "ssm GetParametersByPath: reply is array, not object"},
      {"parameters not a list", 200, R"({"Parameters":{}})",
       "ssm GetParametersByPath: reply member Parameters is object, not array"},
      {"a value of another kind", 200, R"({"Parameters":[{"Name":"/a/x","Value":"v"},{"Name":"/a/y","Value":12345}]})",
       "ssm GetParametersByPath: reply member Parameters[1].Value is number, not string"},
      {"no parameters", 200, "{}", ""},
  };
  FakeSsm fake({kCreds});
  auto client = Client(fake.URL());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the fake's own answers from here on, so one fake and one client serve all rows.
    fake.SetReply(c.status, c.body);
    std::optional<config::ParameterPage> page;
    const Error err = client->GetParametersByPath("/a/", "", page);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.text();
    } else {
      EXPECT_TRUE(err.text().starts_with(c.error)) << err.text();
      // Error texts may end up in logs, so they must not quote credentials or parameter values.
      // "top-sec" is the value in the truncated row and "12345" the one of the wrong kind, which
      // the error names only by position and type.
      for (const char* secret : {"AKIDTEST", "test-secret-key", "top-sec", "12345"}) {
        EXPECT_EQ(err.text().find(secret), std::string::npos) << err.text();
      }
    }
    // An empty body succeeds without a page, while "{}" succeeds with an empty one; the caller has
    // to keep the two apart.
    EXPECT_EQ(page.has_value(), c.error.empty() && c.page);
  }
  // The registry turns the empty reply into its own error.
  fake.SetReply(200, "");
  Values values;
  EXPECT_EQ(config::readParameterStore(*client, "/a", values).text(), "unexpected EOF");
}

TEST_F(SsmClientTest, ARepeatedTokenIsReturnedAsItCame) {
  FakeSsm fake({kCreds});
  fake.Put("/a/host-id", "7");
  fake.RepeatToken("same");
  auto client = Client(fake.URL());
  std::optional<config::ParameterPage> page;
  // The token sent equals the token returned. The client itself does not treat that as an error or
  // as the end.
  ASSERT_FALSE(client->GetParametersByPath("/a/", "same", page));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->NextToken, "same");
  // The registry stops on it instead of paging forever.
  Values values;
  ASSERT_FALSE(config::readParameterStore(*client, "/a", values));
  EXPECT_EQ(values, (Values{{"host-id", "7"}}));
  // One call was made directly above. The registry made the other two: it sent no token and got
  // "same", then sent "same", got it again and stopped.
  EXPECT_EQ(fake.Calls().size(), 3u);
}

TEST_F(SsmClientTest, ANetworkErrorIsTheTransportsError) {
  std::string url;
  {
    // The fake lives only to the end of this block. Its URL is copied out first, leaving an
    // address where no server is expected to answer.
    FakeSsm gone({kCreds});
    url = gone.URL();
  }
  auto client = Client(url);
  std::optional<config::ParameterPage> page;
  const Error err = client->GetParametersByPath("/a/", "", page);
  // Only the beginning is compared, because the rest is the reason for the failed connection and
  // can differ between systems.
  EXPECT_TRUE(err.text().starts_with("Post \"" + url + "/\": ")) << err.text();
  EXPECT_FALSE(page);
}

TEST(SsmFactory, MakesAClientOrSaysWhyNot) {
  FakeSsm fake({kCreds});
  fake.Put("/p/log-level", "5");
  // A complete environment from which each row removes or replaces one thing. Turning off the EC2
  // metadata lookup keeps the row without credentials from finding some on the host or waiting for
  // them.
  const std::map<std::string, std::string> full = {{"AWS_REGION", "us-east-1"},
                                                   {"AWS_ACCESS_KEY_ID", kCreds.AccessKeyId},
                                                   {"AWS_SECRET_ACCESS_KEY", kCreds.SecretAccessKey},
                                                   {"AWS_ENDPOINT_URL_SSM", fake.URL()},
                                                   {"AWS_EC2_METADATA_DISABLED", "true"}};
  struct Case {
    const char* name;
    std::string drop, endpoint;
    bool store;
    std::string error;
  };
  // Errors are given only as far as they are fixed; the row without credentials stops at the comma
  // after which further sources are listed.
  const Case cases[] = {
      {"all there", "", "", true},
      {"no region", "AWS_REGION", "", false,
       "failed to create ssm client: no region: set AWS_REGION, AWS_DEFAULT_REGION or region in the config file's "
       "profile \"default\""},
      {"no credentials", "AWS_SECRET_ACCESS_KEY", "", false,
       "failed to create ssm client: no credentials found; tried environment (AWS_ACCESS_KEY_ID and "
       "AWS_SECRET_ACCESS_KEY not set), "},
      {"an endpoint that does not parse", "", "http://[::1", false,
       "failed to create ssm client: ssm endpoint: parse \"http://[::1\": "},
      {"an endpoint of another scheme", "", "ftp://x", false,
       "failed to create ssm client: ssm endpoint \"ftp://x\" is not an http or https URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto vars = full;
    // Rows that drop nothing pass an empty name, which matches no variable and so erases nothing.
    vars.erase(c.drop);
    if (!c.endpoint.empty()) vars["AWS_ENDPOINT_URL_SSM"] = c.endpoint;
    Environment env = FakeEnvironment(vars);
    env.Service = std::make_shared<xnet::Transport>(xnet::Transport::Settings{});
    env.clock = &RealClock();
    std::unique_ptr<config::ParameterStore> store;
    const Error err = SsmParameterStoreFactory(env)(store);
    // For a row without an error this compares two empty strings and would pass whatever the text,
    // hence the separate check for emptiness.
    EXPECT_EQ(err.text().substr(0, c.error.size()), c.error);
    EXPECT_EQ(err.text().empty(), c.error.empty()) << err.text();
    ASSERT_EQ(store != nullptr, c.store);
    if (!store) continue;
    Values values;
    ASSERT_FALSE(config::readParameterStore(*store, "/p", values));
    EXPECT_EQ(values, (Values{{"log-level", "5"}}));
  }
}

}  // namespace
}  // namespace lk::aws
