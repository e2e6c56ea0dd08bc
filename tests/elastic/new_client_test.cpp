#include <gtest/gtest.h>

#include "elastic/client.h"

namespace lk::elastic {
namespace {

TEST(NewSimpleClientTest, URLsAndBasicAuth) {
  const struct {
    const char* name;
    std::vector<ClientOptionFunc> options;
    std::vector<std::string> want_urls;
    Client::BasicAuth want_auth;
  } cases[] = {
      {"defaults", {}, {"http://127.0.0.1:9200"}, {}},
      {"empty list", {SetURL({})}, {"http://127.0.0.1:9200"}, {}},
      {"user information and trailing slash",
       {SetURL({"http://elastic:s%3Acret@es.local:9200/"})},
       {"http://es.local:9200"},
       {true, "elastic", "s:cret"}},
      {"SetBasicAuth first wins",
       {SetBasicAuth("admin", "pw"), SetURL({"http://elastic:other@es.local:9200"})},
       {"http://es.local:9200"},
       {true, "admin", "pw"}},
      {"password only", {SetBasicAuth("", "pw")}, {"http://127.0.0.1:9200"}, {true, "", "pw"}},
      {"no credentials", {SetBasicAuth("", "")}, {"http://127.0.0.1:9200"}, {}},
      {"first URL with user information",
       {SetURL({"http://a:9200", "https://u1:p1@b:9201", "http://u2:p2@c:9202"})},
       {"http://a:9200", "https://b:9201", "http://c:9202"},
       {true, "u1", "p1"}},
      {"ftp dropped, path kept, query and fragment dropped",
       {SetURL({"ftp://x:21", "HTTP://Host:9200/es//?pretty=true#frag", "not a url"})},
       {"http://Host:9200/es"},
       {}},
      {"IPv6", {SetURL({"http://[::1]:9200"})}, {"http://[::1]:9200"}, {}},
      {"IPv6 zone kept", {SetURL({"http://[fe80::1%25eth0]:9200/"})}, {"http://[fe80::1%25eth0]:9200"}, {}},
      {"nothing left", {SetURL({"ftp://x:21"})}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Client> client;
    ASSERT_FALSE(NewSimpleClient(c.options, client));
    EXPECT_EQ(client->URLs(), c.want_urls);
    const Client::BasicAuth auth = client->GetBasicAuth();
    EXPECT_EQ(auth.on, c.want_auth.on);
    EXPECT_EQ(auth.username, c.want_auth.username);
    EXPECT_EQ(auth.password, c.want_auth.password);
    const auto conns = client->Conns();
    ASSERT_EQ(conns.size(), c.want_urls.size());
    for (size_t i = 0; i < conns.size(); ++i) {
      EXPECT_EQ(conns[i]->URL(), c.want_urls[i]);
      EXPECT_EQ(conns[i]->NodeID(), c.want_urls[i]);
      EXPECT_FALSE(conns[i]->IsDead());
    }
    EXPECT_TRUE(client->IsRunning());
  }
}

TEST(NewSimpleClientTest, OptionsInOrderAndFirstErrorEnds) {
  int applied = 0;
  std::shared_ptr<Client> client;
  const Error err = NewSimpleClient({[&](Client&) {
                                       ++applied;
                                       return Error();
                                     },
                                     [&](Client&) { return Error("bad option"); },
                                     [&](Client&) {
                                       ++applied;
                                       return Error();
                                     }},
                                    client);
  EXPECT_EQ(err.text(), "bad option");
  EXPECT_EQ(applied, 1);
  EXPECT_FALSE(client);

  ASSERT_FALSE(NewSimpleClient({SetScheme("https")}, client));
  EXPECT_EQ(client->Scheme(), "https");
  EXPECT_EQ(client->String(), "http://127.0.0.1:9200 [dead=false,failures=0,deadSince=<nil>]");
}

TEST(NewSimpleClientTest, NoConnectionMeansNoNodeError) {
  std::shared_ptr<Client> client;
  ASSERT_FALSE(NewSimpleClient({SetURL({"ftp://x:21"})}, client));
  PerformRequestOptions opt;
  opt.method = "GET";
  opt.path = "/";
  Response resp;
  const Error err = client->PerformRequest(Context{}, opt, resp);
  EXPECT_EQ(err.text(), "no available connection: no Elasticsearch node available");
  EXPECT_EQ(err.code(), kErrNoClient);
}

}  // namespace
}  // namespace lk::elastic

namespace lk::elastic {
namespace {

class Lines : public Logger {
 public:
  void Print(std::string_view line) const override { lines.emplace_back(line); }
  mutable std::vector<std::string> lines;
};

TEST(PerformRequestTest, RequestThatCannotBeBuilt) {
  const struct {
    std::string method, path, want_err, want_line;
  } cases[] = {
      {"BAD METHOD", "/", "net/http: invalid method \"BAD METHOD\"",
       "elastic: cannot create request for BAD METHOD http://127.0.0.1:9200/: net/http: invalid method \"BAD "
       "METHOD\""},
      {"get", "/a\nb", "parse \"http://127.0.0.1:9200/a\\nb\": net/url: invalid control character in URL",
       "elastic: cannot create request for GET http://127.0.0.1:9200/a\nb: parse \"http://127.0.0.1:9200/a\\nb\": "
       "net/url: invalid control character in URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto errors = std::make_shared<Lines>();
    std::shared_ptr<Client> client;
    ASSERT_FALSE(NewSimpleClient({SetErrorLog(errors)}, client));
    PerformRequestOptions opt;
    opt.method = c.method;
    opt.path = c.path;
    Response resp;
    EXPECT_EQ(client->PerformRequest(Context{}, opt, resp).text(), c.want_err);
    EXPECT_EQ(errors->lines, std::vector<std::string>{c.want_line});
    EXPECT_FALSE(client->Conns()[0]->IsDead());
  }
}

}  // namespace
}  // namespace lk::elastic
