#include "aws/credentials.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "aws/fake_env.h"

namespace lk::aws {
namespace {

using namespace std::chrono_literals;
using testing::FakeEnvironment;
using Vars = std::map<std::string, std::string>;

std::string Doc(const std::string& id, const std::string& secret, const std::string& token) {
  return R"({"Code":"Success","AccessKeyId":")" + id + R"(","SecretAccessKey":")" + secret + R"(","Token":")" +
         token + R"(","Expiration":"2030-01-01T00:00:00Z"})";
}

// The container endpoint and EC2 instance metadata (IMDSv2) in one server.
class FakeMetadata {
 public:
  FakeMetadata() {
    server_.Put("/latest/api/token", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("X-aws-ec2-metadata-token-ttl-seconds").empty()) {
        res.status = 400;
        return;
      }
      res.set_content("imds-token", "text/plain");
    });
    server_.Get("/latest/meta-data/iam/security-credentials/(.*)", [this](const httplib::Request& req,
                                                                           httplib::Response& res) {
      if (req.get_header_value("X-aws-ec2-metadata-token") != "imds-token") {
        res.status = 401;
      } else if (!hasRole) {
        res.status = 404;
      } else if (req.matches[1] == "") {
        res.set_content("role-a\n", "text/plain");
      } else if (req.matches[1] == "role-a") {
        res.set_content(Doc("IMDSKEY", "imds-secret", "imds-session"), "application/json");
      } else {
        res.status = 404;
      }
    });
    server_.Get("/v2/credentials/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != "container-auth") {
        res.status = 401;
      } else if (containerStatus != 200) {
        res.status = containerStatus;
      } else {
        res.set_content(Doc("CONTAINERKEY", "container-secret", "container-session"), "application/json");
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeMetadata() {
    server_.stop();
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::atomic<bool> hasRole = true;
  std::atomic<int> containerStatus = 200;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Sends what goes to the container agent's fixed address to the fake.
class Redirect : public xnet::RoundTripper {
 public:
  explicit Redirect(std::string to) : to_(std::move(to)) {}
  Error RoundTrip(const Context& ctx, const xnet::Request& req, xnet::Response& resp) override {
    xnet::Request r = req;
    const std::string from = "http://169.254.170.2/";
    if (r.url.starts_with(from)) r.url = to_ + "/" + r.url.substr(from.size());
    return inner_.RoundTrip(ctx, r, resp);
  }

 private:
  std::string to_;
  xnet::Transport inner_{xnet::Transport::Settings{}};
};

const std::map<std::string, std::string> kFiles = {
    {"/home/u/.aws/credentials",
     "[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = file-secret\n"
     "[prod]\naws_access_key_id = PRODKEY\naws_secret_access_key = prod-secret\naws_session_token = prod-session\n"},
    {"/home/u/.aws/config",
     "[default]\nregion = r\n[profile other]\naws_access_key_id = CONFIGKEY\naws_secret_access_key = config-secret\n"},
    {"/elsewhere/credentials", "[default]\naws_access_key_id = ELSEKEY\naws_secret_access_key = else-secret\n"},
};

TEST(Credentials, ChainOrder) {
  FakeMetadata fake;
  struct Case {
    const char* name;
    Vars vars;
    std::string source, keyId, sessionToken;  // source empty: none found
    bool hasRole = true;
    int containerStatus = 200;
    std::string error;  // part of the expected error
  };
  const Vars env = {{"AWS_ACCESS_KEY_ID", "ENVKEY"}, {"AWS_SECRET_ACCESS_KEY", "env-secret"},
                    {"AWS_SESSION_TOKEN", "env-session"}};
  const Vars container = {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/c-id"},
                          {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-auth"}};
  auto with = [](Vars a, const Vars& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"environment first", with(env, container), "environment", "ENVKEY", "env-session"},
      {"an incomplete environment is skipped", with({{"AWS_ACCESS_KEY_ID", "ENVKEY"}}, container),
       "credentials file", "FILEKEY"},
      {"credentials file before container", container, "credentials file", "FILEKEY"},
      {"the profile's section", with({{"AWS_PROFILE", "prod"}}, container), "credentials file", "PRODKEY",
       "prod-session"},
      {"AWS_SHARED_CREDENTIALS_FILE", {{"AWS_SHARED_CREDENTIALS_FILE", "/elsewhere/credentials"}},
       "credentials file", "ELSEKEY"},
      {"then the config file's profile", with({{"AWS_PROFILE", "other"}}, container), "config file", "CONFIGKEY"},
      {"then the container", with({{"AWS_PROFILE", "none"}}, container), "container", "CONTAINERKEY",
       "container-session"},
      {"the container by full URI",
       {{"AWS_PROFILE", "none"},
        {"AWS_CONTAINER_CREDENTIALS_FULL_URI", fake.URL() + "/v2/credentials/c-id"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-auth"}},
       "container", "CONTAINERKEY", "container-session"},
      {"then instance metadata", {{"AWS_PROFILE", "none"}}, "instance metadata", "IMDSKEY", "imds-session"},
      {"instance metadata disabled", {{"AWS_PROFILE", "none"}, {"AWS_EC2_METADATA_DISABLED", "TRUE"}}, ""},
      {"an instance without role", {{"AWS_PROFILE", "none"}}, "", "", "", false},
      {"a failing container endpoint", with({{"AWS_PROFILE", "none"}}, container), "", "", "", true, 500,
       "container credentials: 500 Internal Server Error"},
      {"a container endpoint refusing the token",
       {{"AWS_PROFILE", "none"}, {"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/c-id"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "wrong"}},
       "", "", "", true, 200, "container credentials: 401 Unauthorized"},
      {"a full URI in plain http to another host",
       {{"AWS_PROFILE", "none"}, {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://10.1.2.3/creds"}}, "", "", "", true,
       200, "must use https, or http to a loopback address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.hasRole = c.hasRole;
    fake.containerStatus = c.containerStatus;
    Vars vars = with(c.vars, {{"HOME", "/home/u"}, {"AWS_EC2_METADATA_SERVICE_ENDPOINT", fake.URL() + "/"}});
    Environment e = FakeEnvironment(vars, kFiles);
    e.Metadata = std::make_shared<Redirect>(fake.URL());
    std::optional<ResolvedCredentials> out;
    const Error err = ResolveCredentials(e, LoadSharedConfig(e), out);
    if (!c.error.empty()) {
      EXPECT_NE(err.text().find(c.error), std::string::npos) << err.text();
      for (const char* secret : {"container-auth", "c-id", "secret"}) {
        EXPECT_EQ(err.text().find(secret), std::string::npos) << err.text();
      }
      continue;
    }
    ASSERT_FALSE(err) << err.text();
    if (c.source.empty()) {
      EXPECT_FALSE(out) << out->source;
      continue;
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(out->source, c.source);
    EXPECT_EQ(out->creds.AccessKeyId, c.keyId);
    EXPECT_FALSE(out->creds.SecretAccessKey.empty());
    EXPECT_EQ(out->creds.SessionToken, c.sessionToken);
  }
}

TEST(Credentials, ASilentMetadataEndpointMeansNone) {
  // A socket that listens but never accepts: the token request gets no answer.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  Environment e = FakeEnvironment({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", url}});
  e.Metadata = std::make_shared<xnet::Transport>(xnet::Transport::Settings{});
  e.MetadataTimeout = 100ms;
  std::optional<ResolvedCredentials> out;
  EXPECT_FALSE(ResolveCredentials(e, LoadSharedConfig(e), out));
  EXPECT_FALSE(out);
  ::close(fd);
}

}  // namespace
}  // namespace lk::aws
