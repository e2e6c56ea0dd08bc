/*
 * Runs the credential lookup against an in-memory environment, in-memory shared files and a fake
 * server that plays the container, metadata and STS endpoints. The order under test is
 * environment, web identity, profile, container, instance metadata. A source that is not set up is
 * passed over, while one that is set up but broken ends the lookup with its own error. The main
 * test is a table that checks the chosen source, the STS calls made on the way and that errors
 * carry no secret text. Two further tests cover a metadata endpoint that stays silent and the
 * decoding of credential_process output.
 */
#include "aws/credentials.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "aws/fake_auth.h"
#include "aws/fake_env.h"

namespace lk::aws {
namespace {

using namespace std::chrono_literals;
using testing::AuthCall;
using testing::FakeAuth;
using testing::FakeEnvironment;
using Vars = std::map<std::string, std::string>;

// Fixed so that generated session names are predictable: the clock's 1700000000 seconds become
// 1700000000000000000 nanoseconds in the table.
const TimePoint kNow = TimePoint(std::chrono::seconds(1700000000));
// These two must match the [base] and [profile self] entries in kFiles. They are handed to the
// fake as well, and their key ids appear as signers in the expected STS calls.
const Credentials kBase{"AKIDBASE", "base-secret", ""};
const Credentials kSelf{"AKIDSELF", "self-secret", ""};

// Sends what goes to the container agent's fixed address to the fake.
class Redirect : public xnet::RoundTripper {
 public:
  explicit Redirect(std::string to) : to_(std::move(to)) {}
  Error RoundTrip(const Context& ctx, const xnet::Request& req, xnet::Response& resp) override {
    // The request is const, so the URL is changed in a copy.
    xnet::Request r = req;
    const std::string from = "http://169.254.170.2/";
    if (r.url.starts_with(from)) r.url = to_ + "/" + r.url.substr(from.size());
    return inner_.RoundTrip(ctx, r, resp);
  }

 private:
  std::string to_;
  xnet::Transport inner_{xnet::Transport::Settings{}};
};

// Path to content, served by the fake environment instead of the disk. The first two paths depend
// on HOME being /home/u, which the loop below sets. The token files end in a newline but the fake
// is given the tokens without one, so reading has to trim it. The credential_process entries are
// real shell commands; the failing one prints a secret before it exits, to check that its output
// stays out of the error.
const std::map<std::string, std::string> kFiles = {
    {"/home/u/.aws/credentials", R"([default]
aws_access_key_id = AKIDDEFAULT
aws_secret_access_key = default-secret
[prod]
aws_access_key_id = AKIDPROD
aws_secret_access_key = prod-secret
aws_session_token = prod-session-token-1
[base]
aws_access_key_id = AKIDBASE
aws_secret_access_key = base-secret
)"},
    {"/home/u/.aws/config", R"([default]
region = r
[profile other]
aws_access_key_id = AKIDCONFIG
aws_secret_access_key = config-secret
[profile app]
role_arn = arn:aws:iam::1:role/app
source_profile = base
role_session_name = app-session
external_id = ext-1
[profile chained]
role_arn = arn:aws:iam::1:role/chained
source_profile = app
[profile self]
role_arn = arn:aws:iam::1:role/self
source_profile = self
aws_access_key_id = AKIDSELF
aws_secret_access_key = self-secret
[profile loop-a]
role_arn = arn:aws:iam::1:role/a
source_profile = loop-b
[profile loop-b]
role_arn = arn:aws:iam::1:role/b
source_profile = loop-a
[profile lost]
role_arn = arn:aws:iam::1:role/lost
source_profile = nowhere
[profile ecs]
role_arn = arn:aws:iam::1:role/ecs
credential_source = EcsContainer
[profile wi]
role_arn = arn:aws:iam::1:role/wi
web_identity_token_file = /var/token
role_session_name = wi-session
[profile sso]
sso_start_url = https://example.awsapps.com/start
sso_account_id = 1
[profile proc]
credential_process = printf '{"Version": 1, "AccessKeyId": "AKIDPROC", "SecretAccessKey": "proc-secret", "SessionToken": "proc-session-token-2"}'
[profile proc-v2]
credential_process = printf '{"Version": 2, "AccessKeyId": "AKIDPROC", "SecretAccessKey": "proc-secret"}'
[profile proc-fails]
credential_process = echo proc-secret; exit 4
[profile lonely-role]
role_arn = arn:aws:iam::1:role/lonely
)"},
    {"/elsewhere/credentials", "[default]\naws_access_key_id = AKIDELSE\naws_secret_access_key = else-secret\n"},
    {"/var/token", "web-identity-token-3c9e\n"},
    {"/var/forged", "forged-jwt-e0e0"},
    {"/var/container-token", "container-token-77b1\n"},
};

// Texts that must never reach an error.
const char* const kSecrets[] = {"secret", "token-", "forged-jwt", "AKID", "ASIA", "c-id"};

// Joins the fields with single spaces and keeps empty ones, so expected strings contain runs of
// spaces. A web identity call has no external id and no signer and ends in two spaces; a signed
// call without external id has two spaces between session name and key id.
std::string Describe(const AuthCall& c) {
  return c.what + " " + c.roleArn + " " + c.sessionName + " " + c.externalId + " " + c.signer;
}

// Expects either a source with its credentials or a part of an error, never both. The STS calls
// are compared in both kinds of case.
TEST(Credentials, Chain) {
  struct Case {
    const char* name;
    Vars vars;  // "{auth}" stands for the fake's URL
    std::string source;
    Credentials want;  // the access key id and session token to get
    std::vector<std::string> sts;  // the STS calls, as Describe writes them
    std::string error;             // a part of the expected error
    std::string fail;              // a source of the fake that answers 500
    // False makes the fake's instance metadata offer no role.
    bool hasRole = true;
  };
  const Vars env = {{"AWS_ACCESS_KEY_ID", "AKIDENV"}, {"AWS_SECRET_ACCESS_KEY", "env-secret"},
                    {"AWS_SESSION_TOKEN", "env-session-token-3"}};
  // Sets up the step that comes ahead of profiles. Rows override single variables to break it in
  // one place, such as a missing token file or a forged token.
  const Vars webIdentity = {{"AWS_WEB_IDENTITY_TOKEN_FILE", "/var/token"},
                            {"AWS_ROLE_ARN", "arn:aws:iam::1:role/web"}, {"AWS_ROLE_SESSION_NAME", "pod-1"}};
  // The relative URI is resolved against the container agent's fixed address, which Redirect turns
  // into the fake's.
  const Vars container = {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/c-id"},
                          {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-token-77b1"}};
  // Takes the first map by value, so the shared sets above stay unchanged from row to row.
  auto with = [](Vars a, const Vars& b) {  // b's entries win
    for (const auto& [name, value] : b) a[name] = value;
    return a;
  };
  // Names a profile that neither file has. Without it the lookup would stop at [default] in the
  // credentials file and the container and metadata steps would not be reached.
  const Vars none = {{"AWS_PROFILE", "none"}};
  // What the fake hands out for web identity and assumed roles, so a match proves that the result
  // came from that call.
  const Credentials web = FakeAuth::Issued("web"), role = FakeAuth::Issued("role");
  const std::string generated = "1700000000000000000";  // the clock's time in nanoseconds
  // Rows of note: the first sets three sources and expects no STS call, so the environment ends
  // the lookup early. In the chain of roles, "app" is assumed with the AKIDBASE keys, and the key
  // id issued by that call then signs the request for "chained". The loop is found before a call
  // is sent, so its STS list is empty.
  const Case cases[] = {
      {"environment first", with(with(env, webIdentity), container), "environment", {"AKIDENV", "", "env-session-token-3"}},
      {"an incomplete environment is skipped", {{"AWS_ACCESS_KEY_ID", "AKIDENV"}}, "profile \"default\" (static keys)",
       {"AKIDDEFAULT"}},
      {"web identity before the profile", with(webIdentity, {{"AWS_PROFILE", "prod"}}), "web identity", web,
       {"AssumeRoleWithWebIdentity arn:aws:iam::1:role/web pod-1  "}},
      {"a generated session name",
       {{"AWS_WEB_IDENTITY_TOKEN_FILE", "/var/token"}, {"AWS_ROLE_ARN", "arn:aws:iam::1:role/web"}}, "web identity",
       web, {"AssumeRoleWithWebIdentity arn:aws:iam::1:role/web " + generated + "  "}},
      {"web identity without a role", {{"AWS_WEB_IDENTITY_TOKEN_FILE", "/var/token"}}, "", {}, {},
       "web identity: AWS_WEB_IDENTITY_TOKEN_FILE is set but AWS_ROLE_ARN is not"},
      {"web identity without its token file", with(webIdentity, {{"AWS_WEB_IDENTITY_TOKEN_FILE", "/var/missing"}}),
       "", {}, {}, "web identity: cannot read the token file \"/var/missing\""},
      {"web identity refused", with(webIdentity, {{"AWS_WEB_IDENTITY_TOKEN_FILE", "/var/forged"}}), "", {},
       {"AssumeRoleWithWebIdentity arn:aws:iam::1:role/web pod-1  "},
       "web identity: sts AssumeRoleWithWebIdentity: 400 Bad Request: InvalidRequest: wrong web identity token"},
      {"the default profile before the container", container, "profile \"default\" (static keys)", {"AKIDDEFAULT"}},
      {"a profile's session token", with({{"AWS_PROFILE", "prod"}}, container), "profile \"prod\" (static keys)",
       {"AKIDPROD", "", "prod-session-token-1"}},
      {"the config file's keys", {{"AWS_PROFILE", "other"}}, "profile \"other\" (static keys)", {"AKIDCONFIG"}},
      {"AWS_SHARED_CREDENTIALS_FILE", {{"AWS_SHARED_CREDENTIALS_FILE", "/elsewhere/credentials"}},
       "profile \"default\" (static keys)", {"AKIDELSE"}},
      {"a role with a source profile", with({{"AWS_PROFILE", "app"}}, container), "profile \"app\" (assumed role)",
       role, {"AssumeRole arn:aws:iam::1:role/app app-session ext-1 AKIDBASE"}},
      {"a chain of roles", {{"AWS_PROFILE", "chained"}}, "profile \"chained\" (assumed role)", role,
       {"AssumeRole arn:aws:iam::1:role/app app-session ext-1 AKIDBASE",
        "AssumeRole arn:aws:iam::1:role/chained " + generated + "  " + role.AccessKeyId}},
      {"a role with its own keys", {{"AWS_PROFILE", "self"}}, "profile \"self\" (assumed role)", role,
       {"AssumeRole arn:aws:iam::1:role/self " + generated + "  AKIDSELF"}},
      {"a source profile loop", {{"AWS_PROFILE", "loop-a"}}, "", {}, {},
       "profile \"loop-a\": profile \"loop-b\": source_profile \"loop-a\" leads back to a profile already on the way"},
      {"a missing source profile", {{"AWS_PROFILE", "lost"}}, "", {}, {},
       "profile \"lost\": source_profile \"nowhere\" not in the shared files"},
      {"a role from the container's credentials", with({{"AWS_PROFILE", "ecs"}}, container),
       "profile \"ecs\" (assumed role)", role,
       {"AssumeRole arn:aws:iam::1:role/ecs " + generated + "  " + FakeAuth::Issued("container").AccessKeyId}},
      {"a profile's web identity", {{"AWS_PROFILE", "wi"}}, "profile \"wi\" (web identity)", web,
       {"AssumeRoleWithWebIdentity arn:aws:iam::1:role/wi wi-session  "}},
      {"an SSO profile", {{"AWS_PROFILE", "sso"}}, "", {}, {}, "profile \"sso\": SSO profiles are not supported"},
      {"credential_process", with({{"AWS_PROFILE", "proc"}}, container), "profile \"proc\" (credential_process)",
       {"AKIDPROC", "", "proc-session-token-2"}},
      {"credential_process of another version", {{"AWS_PROFILE", "proc-v2"}}, "", {}, {},
       "profile \"proc-v2\": credential_process: output Version is not 1"},
      {"a failing credential_process", {{"AWS_PROFILE", "proc-fails"}}, "", {}, {},
       "profile \"proc-fails\": credential_process: exit status 4"},
      {"a role without a source", {{"AWS_PROFILE", "lonely-role"}}, "", {}, {},
       "profile \"lonely-role\": role_arn needs source_profile, credential_source or web_identity_token_file"},
      {"then the container", with(none, container), "container", FakeAuth::Issued("container")},
      {"the container's token file first",
       with(with(none, container), {{"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/var/container-token"},
                                    {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "stale"}}),
       "container", FakeAuth::Issued("container")},
      {"the container by full URI",
       with(none, {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "{auth}/v1/credentials/c-id"},
                   {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/var/container-token"}}),
       "container", FakeAuth::Issued("container")},
      {"a container token file that cannot be read",
       with(with(none, container), {{"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", "/var/none"}}), "", {}, {},
       "container credentials: cannot read AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE \"/var/none\""},
      {"a container endpoint refusing the token",
       with(none, {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/c-id"},
                   {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "forged-jwt"}}),
       "", {}, {}, "container credentials: 401 Unauthorized"},
      {"a failing container endpoint", with(none, container), "", {}, {}, "container credentials: 500", "container"},
      {"a full URI in plain http to another host",
       with(none, {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://10.1.2.3/creds"}}), "", {}, {},
       "must use https, or http to a loopback address"},
      {"then instance metadata", none, "instance metadata", FakeAuth::Issued("imds")},
      {"an instance without role", none, "", {}, {},
       "instance metadata (no role attached to the instance)", "", false},
      {"nothing at all", with(none, {{"AWS_EC2_METADATA_DISABLED", "TRUE"}}), "", {}, {},
       "no credentials found; tried environment (AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY not set), "
       "web identity (AWS_WEB_IDENTITY_TOKEN_FILE not set), profile \"none\" (not in the shared files), "
       "container (AWS_CONTAINER_CREDENTIALS_RELATIVE_URI and AWS_CONTAINER_CREDENTIALS_FULL_URI not set), "
       "instance metadata (disabled by AWS_EC2_METADATA_DISABLED)"},
  };
  // Not advanced during the loop, so rows with a generated session name agree on it.
  FakeClock clock(kNow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake per row keeps recorded calls and programmed failures from leaking into the next.
    // It gets the two tokens found in kFiles and the static keys that sign STS calls.
    FakeAuth fake({"us-east-1", "web-identity-token-3c9e", "container-token-77b1", {kBase, kSelf}});
    fake.SetHasRole(c.hasRole);
    if (!c.fail.empty()) fake.Fail(c.fail, 500, "");
    // These entries win over the row's own. The metadata endpoint is given with a trailing slash
    // and the STS one without, so both spellings are exercised.
    Vars vars = with(c.vars, {{"HOME", "/home/u"}, {"AWS_EC2_METADATA_SERVICE_ENDPOINT", fake.URL() + "/"},
                              {"AWS_ENDPOINT_URL_STS", fake.URL()}});
    for (auto& [name, value] : vars) {
      // The placeholder is six characters long, so "{auth}/v1/credentials/c-id" becomes the fake's
      // URL followed by "/v1/credentials/c-id". This has to wait until the fake exists, as its URL
      // is not known when the table is written.
      if (value.starts_with("{auth}")) value = fake.URL() + value.substr(6);
    }
    Environment e = FakeEnvironment(vars, kFiles);
    // Just this transport redirects; the one for services is plain, since the STS endpoint is
    // already pointed at the fake by a variable.
    e.Metadata = std::make_shared<Redirect>(fake.URL());
    e.Service = std::make_shared<xnet::Transport>(xnet::Transport::Settings{});
    // A plain pointer, so the clock has to outlive the environment; it is declared outside the
    // loop.
    e.clock = &clock;
    ResolvedCredentials out;
    const Error err = ResolveCredentials(e, LoadSharedConfig(e), "us-east-1", out);

    std::vector<std::string> sts;
    for (const AuthCall& call : fake.Calls()) {
      // The prefix matches AssumeRole and AssumeRoleWithWebIdentity. Container and metadata
      // requests are left out, so the table need not list them.
      if (call.what.starts_with("AssumeRole")) sts.push_back(Describe(call));
      // When the lookup should succeed, the fake must have found nothing wrong with the requests.
      // Failing rows skip this because some of them send a bad token on purpose.
      if (c.error.empty()) {
        EXPECT_EQ(call.problem, "") << Describe(call);
      }
    }
    // Compares order and number as well. A refused web identity still shows its one call, and a
    // role without a source shows none.
    EXPECT_EQ(sts, c.sts);
    if (!c.error.empty()) {
      EXPECT_NE(err.text().find(c.error), std::string::npos) << err.text();
      // This code is reserved for finding no credentials, which here means the row where nothing
      // is set up and the one without an instance role. A source that is set up but fails must
      // give another code, so that callers can tell the two apart.
      EXPECT_EQ(err.code() == kNoCredentials, c.error.starts_with("no credentials") || !c.hasRole) << err.text();
      // Matching is case-sensitive, so a message may name AWS_SECRET_ACCESS_KEY without tripping
      // over "secret". Likewise "token-" catches the token values but not the words "token file".
      for (const char* secret : kSecrets) EXPECT_EQ(err.text().find(secret), std::string::npos) << err.text();
      // After an error there are no credentials to compare.
      continue;
    }
    // Fatal, so a failure here also ends the rows that follow; the trace names the row.
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(out.source, c.source);
    EXPECT_EQ(out.creds.AccessKeyId, c.want.AccessKeyId);
    // The secret is checked for presence alone; key id and session token identify where the
    // credentials came from.
    EXPECT_FALSE(out.creds.SecretAccessKey.empty());
    EXPECT_EQ(out.creds.SessionToken, c.want.SessionToken);
  }
}

TEST(Credentials, ASilentMetadataEndpointMeansNone) {
  // A socket that listens but never accepts: the token request gets no answer.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, which leaves the port at 0 and lets the system pick a free one at bind.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  // From here on the system completes connections by itself, so the client can connect and send
  // but then waits for an answer.
  ASSERT_EQ(::listen(fd, 4), 0);
  // Reads back the port that was picked, which the URL below needs.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  // No other variables and no files, so the earlier sources are absent and the lookup gets as far
  // as the metadata endpoint.
  Environment e = FakeEnvironment({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", url}});
  e.Metadata = std::make_shared<xnet::Transport>(xnet::Transport::Settings{});
  // Bounds the wait for the answer that does not come, which keeps the test short.
  e.MetadataTimeout = 100ms;
  ResolvedCredentials out;
  const Error err = ResolveCredentials(e, LoadSharedConfig(e), "us-east-1", out);
  // Silence is treated like a machine without metadata, not as a failure of a source that was set
  // up. The text still has to say that the token request was what went wrong.
  EXPECT_EQ(err.code(), kNoCredentials);
  EXPECT_NE(err.text().find("instance metadata (token request: "), std::string::npos) << err.text();
  ::close(fd);
}

// Feeds the decoder directly, without running a command. Version has to be the number 1: the
// string "1" is refused with the same message as a missing one. A member of the wrong type is
// reported by name, and an Expiration is accepted.
TEST(Credentials, ProcessOutput) {
  const struct {
    const char* output;
    std::string error;
  } cases[] = {
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","Expiration":"2030-01-01T00:00:00Z"})", ""},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T"})", ""},
      {R"({"AccessKeyId":"A","SecretAccessKey":"S"})", "output Version is not 1"},
      {R"({"Version":"1","AccessKeyId":"A","SecretAccessKey":"S"})", "output Version is not 1"},
      {R"({"Version":1,"AccessKeyId":"A"})", "output without AccessKeyId or SecretAccessKey"},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":7})", "output member SecretAccessKey is not a string"},
      {"secret-key-in-plain-text", "output is not a JSON object"},
      {"[1]", "output is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    Credentials got;
    // Compares the whole text, so a message that echoed the output, such as the plain-text secret
    // row, would fail. An empty expectation means success.
    EXPECT_EQ(DecodeProcessCredentials(c.output, got).text(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(got.AccessKeyId, "A");
    }
  }
}

}  // namespace
}  // namespace lk::aws
