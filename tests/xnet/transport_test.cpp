// The transport against in-process peers: requests on the wire, answers,
// connection reuse, dial failures, TLS settings, cancellation and time-outs.
#include "xnet/transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <thread>

#include "log/capture.h"
#include "support/testsupport.h"
#include "support/tls_cert.h"
#include "xnet/servers.h"

namespace lk::xnet {
namespace {

using lk::log::LogLevel;
using lk::log::testing::Captured;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::RawServer;
using ::testing::StartsWith;
using testing::WebServer;
using namespace std::chrono_literals;

std::string Answer(const std::string& status_line, const std::string& body,
                   const std::string& extra = "Content-Length: ") {
  return status_line + "\r\n" + (extra == "Content-Length: " ? extra + std::to_string(body.size()) : extra) +
         "\r\n\r\n" + body;
}

std::string Gzip(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class TransportTest : public log::testing::LogTest {
 protected:
  // The texts of the captured lines at `level`, without header and pid.
  std::vector<std::string> Texts(LogLevel level) {
    std::vector<std::string> out;
    for (const auto& c : Lines()) {
      if (c.level != level) continue;
      const std::string prefix = log::testing::kHeader + "[" + log::String(level) + "] ";
      std::string line = c.line.starts_with(prefix) ? c.line.substr(prefix.size()) : c.line;
      if (line.starts_with(log::testing::Pid())) line.erase(0, log::testing::Pid().size());
      out.push_back(line);
    }
    return out;
  }

  static Request Get(const std::string& url) {
    Request r;
    r.url = url;
    return r;
  }

  Transport transport_{Transport::Settings{}};
  lk::testing::TempDir dir_;
};

TEST_F(TransportTest, MethodsAndBodies) {
  RawServer server([](const std::string& head, const std::string& body) {
    const std::string content = "echo:" + body;
    const std::string status = "HTTP/1.1 201 Created\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n";
    return head.starts_with("HEAD ") ? status : status + content;
  });
  const std::string body = R"({"a":1})";
  const struct {
    std::string method;
    const std::string* body;
    std::string want_length;  // the request's Content-Length field; empty: none
  } cases[] = {
      {"GET", nullptr, ""},    {"HEAD", nullptr, ""},    {"POST", &body, "7"},
      {"PUT", &body, "7"},     {"PATCH", &body, "7"},    {"POST", nullptr, "0"},
      {"DELETE", nullptr, ""}, {"OPTIONS", nullptr, ""}, {"GET", &body, "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + (c.body ? " with body" : ""));
    Request req = Get(server.URL() + "/items?id=7");
    req.method = c.method;
    req.body = c.body;
    Response resp;
    ASSERT_FALSE(transport_.RoundTrip(Context{}, req, resp));
    EXPECT_EQ(resp.StatusCode, 201);
    EXPECT_EQ(resp.Status, "201 Created");
    const std::string echoed = "echo:" + (c.body ? *c.body : "");
    EXPECT_EQ(resp.Body, c.method == "HEAD" ? "" : echoed);
    EXPECT_EQ(resp.ContentLength, static_cast<int64_t>(echoed.size()));
    const std::string head = server.Heads().back();
    EXPECT_THAT(head, StartsWith(c.method + " /items?id=7 HTTP/1.1\r\n"));
    if (c.want_length.empty()) {
      EXPECT_THAT(head, ::testing::Not(HasSubstr("Content-Length")));
    } else {
      EXPECT_THAT(head, HasSubstr("\r\nContent-Length: " + c.want_length + "\r\n"));
    }
  }
  EXPECT_EQ(server.Connections(), 1);  // one kept-alive connection for all
}

TEST_F(TransportTest, HeaderSentInOrderWithoutExtras) {
  RawServer server([](const std::string&, const std::string&) { return Answer("HTTP/1.1 200 OK", "ok"); });
  Request req = Get(server.URL() + "/p");
  req.method = "POST";
  const std::string body = "x=1";
  req.body = &body;
  req.header.Add("X-Zeta", "1");
  req.header.Add("Content-Type", "application/x-ndjson");
  req.header.Add("X-Alpha", "2");
  req.header.Add("X-Empty", "");
  req.header.Add("X-Zeta", "3");
  req.basicAuth = true;
  req.user = "elastic";
  req.password = "secret";
  Response resp;
  ASSERT_FALSE(transport_.RoundTrip(Context{}, req, resp));
  const std::string head = server.Heads().at(0);
  EXPECT_THAT(head, StartsWith("POST /p HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nAuthorization: Basic ZWxhc3RpYzpzZWNyZXQ=\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nX-Zeta: 1\r\nContent-Type: application/x-ndjson\r\nX-Alpha: 2\r\nX-Empty:\r\n"
                              "X-Zeta: 3\r\n"));
  EXPECT_THAT(head, HasSubstr("\r\nContent-Length: 3\r\n"));
  for (const char* absent : {"User-Agent", "Accept", "Expect"}) {
    EXPECT_THAT(head, ::testing::Not(HasSubstr(std::string("\r\n") + absent + ":"))) << absent;
  }
}

TEST_F(TransportTest, StatusLineAndContentLength) {
  const struct {
    std::string answer;
    std::string want_status;
    int64_t want_length;
    std::string want_body;
  } cases[] = {
      {Answer("HTTP/1.1 200 OK", "hello"), "200 OK", 5, "hello"},
      {Answer("HTTP/1.1 404", "nf"), "404 Not Found", 2, "nf"},
      {Answer("HTTP/1.1 299 Fine Indeed", ""), "299 Fine Indeed", 0, ""},
      {"HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n\r\ndown", "503 Service Unavailable", -1, "down"},
      {Answer("HTTP/1.1 200 OK", "", "Transfer-Encoding: chunked") + "3\r\nabc\r\n0\r\n\r\n", "200 OK", -1, "abc"},
      // No body, whatever the header says.
      {"HTTP/1.1 204 No Content\r\n\r\n", "204 No Content", 0, ""},
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", "304 Not Modified", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_status);
    RawServer server([&](const std::string&, const std::string&) { return c.answer; });
    Response resp;
    ASSERT_FALSE(transport_.RoundTrip(Context{}, Get(server.URL() + "/"), resp));
    EXPECT_EQ(resp.Status, c.want_status);
    EXPECT_EQ(resp.ContentLength, c.want_length);
    EXPECT_EQ(resp.Body, c.want_body);
  }
}

TEST_F(TransportTest, PathSentEscaped) {
  RawServer server([](const std::string&, const std::string&) { return Answer("HTTP/1.1 200 OK", "ok"); });
  const std::pair<std::string, std::string> cases[] = {
      {"/hosts/1/agents/my agent/profiles/heap dump?v=1", "/hosts/1/agents/my%20agent/profiles/heap%20dump?v=1"},
      {"/a%20b/(c)!", "/a%20b/(c)!"},
  };
  for (const auto& [path, want] : cases) {
    Response resp;
    ASSERT_FALSE(transport_.RoundTrip(Context{}, Get(server.URL() + path), resp)) << path;
    EXPECT_THAT(server.Heads().back(), StartsWith("GET " + want + " HTTP/1.1\r\n"));
  }
}

TEST_F(TransportTest, BodyLimit) {
  const std::string hundred(100, 'x');
  const struct {
    const char* name;
    std::string answer;
    std::string acceptEncoding;
    size_t limit;
    bool want_ok;
  } cases[] = {
      {"stated length over the limit", Answer("HTTP/1.1 200 OK", hundred), "", 99, false},
      {"stated length at the limit", Answer("HTTP/1.1 200 OK", hundred), "", 100, true},
      {"chunked over the limit",
       Answer("HTTP/1.1 200 OK", "", "Transfer-Encoding: chunked") + "64\r\n" + hundred + "\r\n0\r\n\r\n", "", 99,
       false},
      {"decoded size counts",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(Gzip(hundred).size()) +
           "\r\n\r\n" + Gzip(hundred),
       "gzip", 99, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](const std::string&, const std::string&) { return c.answer; });
    Request req = Get(server.URL() + "/big");
    req.acceptEncoding = c.acceptEncoding;
    req.maxBodyBytes = c.limit;
    Response resp;
    const Error err = transport_.RoundTrip(Context{}, req, resp);
    EXPECT_EQ(resp.StatusCode, 200);
    if (c.want_ok) {
      EXPECT_FALSE(err) << err.text();
      EXPECT_EQ(resp.Body, hundred);
    } else {
      EXPECT_EQ(err.text(), "Get \"" + server.URL() + "/big\": reply body exceeds the limit of 99 bytes");
      EXPECT_EQ(resp.Body, "");
    }
  }
}

// A response reused across requests keeps its body's buffer: an answer that
// fits is read into it without growing it again.
TEST_F(TransportTest, ReusedResponseKeepsItsBodyBuffer) {
  const std::string body(300000, 'x');
  RawServer server([&](const std::string&, const std::string&) { return Answer("HTTP/1.1 200 OK", body); });
  Response resp;
  resp.Header.Add("X-Old", "1");
  resp.Body.reserve(body.size() + 1000);
  const char* buffer = resp.Body.data();
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(transport_.RoundTrip(Context{}, Get(server.URL() + "/"), resp));
    EXPECT_EQ(resp.Body, body);
    EXPECT_EQ(resp.Body.data(), buffer) << "request " << i;
    EXPECT_FALSE(resp.Header.Has("X-Old"));
  }
}

// A sink takes a 2xx answer's body (decoded) as it arrives, in pieces and
// within the limit; the bodies of other answers, redirects included, stay in
// the response.
TEST_F(TransportTest, SinkTakesTheBodyOfA2xxAnswerInPieces) {
  struct Sink : BodySink {
    void Start() override {
      ++starts;
      data.clear();
    }
    void Write(std::string_view piece) override {
      ++pieces;
      data.append(piece);
    }
    int starts = 0, pieces = 0;
    std::string data;
  };
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += std::to_string(i) + ',';
  RawServer server([&](const std::string& head, const std::string&) {
    if (head.starts_with("GET /missing")) return Answer("HTTP/1.1 404 Not Found", "no such thing");
    if (head.starts_with("GET /moved")) return Answer("HTTP/1.1 302 Found\r\nLocation: /big", "moved");
    const std::string gz = Gzip(big);
    return "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) + "\r\n\r\n" +
           gz;
  });
  for (const std::string path : {"/big", "/moved"}) {
    SCOPED_TRACE(path);
    Sink sink;
    Request req = Get(server.URL() + path);
    req.acceptEncoding = "gzip";
    req.followRedirects = true;
    req.sink = &sink;
    Response resp;
    const Error err = transport_.RoundTrip(Context{}, req, resp);
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(resp.StatusCode, 200);
    EXPECT_EQ(sink.starts, 1);
    EXPECT_GT(sink.pieces, 1);
    EXPECT_TRUE(sink.data == big) << sink.data.size() << " bytes";
    EXPECT_EQ(resp.Body, "");
  }
  {
    Sink sink;
    Request req = Get(server.URL() + "/missing");
    req.sink = &sink;
    Response resp;
    ASSERT_FALSE(transport_.RoundTrip(Context{}, req, resp));
    EXPECT_EQ(resp.StatusCode, 404);
    EXPECT_EQ(resp.Body, "no such thing");
    EXPECT_EQ(sink.starts, 0);
  }
  {
    Sink sink;
    Request req = Get(server.URL() + "/big");
    req.acceptEncoding = "gzip";
    req.maxBodyBytes = 100000;
    req.sink = &sink;
    Response resp;
    EXPECT_EQ(transport_.RoundTrip(Context{}, req, resp).text(),
              "Get \"" + server.URL() + "/big\": reply body exceeds the limit of 100000 bytes");
    EXPECT_LE(sink.data.size(), 100000u);
  }
}

TEST_F(TransportTest, GzipAnswerDecoded) {
  const std::string json = R"({"nodes":{"a":1}})";
  RawServer server([&](const std::string&, const std::string&) {
    const std::string gz = Gzip(json);
    return "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) +
           "\r\nX-Other: 1\r\n\r\n" + gz;
  });
  Request req = Get(server.URL() + "/");
  req.acceptEncoding = "gzip";
  Response resp;
  ASSERT_FALSE(transport_.RoundTrip(Context{}, req, resp));
  EXPECT_THAT(server.Heads().at(0), HasSubstr("\r\nAccept-Encoding: gzip\r\n"));
  EXPECT_EQ(resp.Body, json);
  EXPECT_EQ(resp.ContentLength, -1);
  EXPECT_EQ(resp.Header.Get("Content-Encoding"), "");
  EXPECT_EQ(resp.Header.Get("X-Other"), "1");
}

TEST_F(TransportTest, ConnectionsReusedAndOwnedByEachTransport) {
  WebServer server;
  auto port_of_next = [&](Transport& t) {
    Response resp;
    EXPECT_FALSE(t.RoundTrip(Context{}, Get(server.URL() + "/"), resp));
    return server.Requests().back().remotePort;
  };
  const int first = port_of_next(transport_);
  EXPECT_EQ(port_of_next(transport_), first);

  auto copy = GetRoundTripper(std::shared_ptr<Transport>(&transport_, [](Transport*) {}), false);
  EXPECT_NE(port_of_next(*copy), first);
  EXPECT_EQ(port_of_next(transport_), first);

  transport_.CloseIdleConnections();
  EXPECT_NE(port_of_next(transport_), first);
  transport_.CloseIdleConnections();  // the server waits for open connections
}

TEST_F(TransportTest, ConcurrentRequestsOnOneTransport) {
  WebServer server;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 15; ++j) {
        Response resp;
        if (transport_.RoundTrip(Context{}, Get(server.URL() + "/c"), resp) || resp.Body != "ok") ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(server.Requests().size(), 90u);
}

TEST_F(TransportTest, RefusedConnectionLogsTheDial) {
  log::SetLevel(LogLevel::Debug);
  Request req = Get("http://127.0.0.1:1/x?y=1");
  req.method = "POST";
  Response resp;
  const Error err = transport_.RoundTrip(Context{}, req, resp);
  EXPECT_EQ(err.text(), R"(Post "http://127.0.0.1:1/x?y=1": dial tcp 127.0.0.1:1: connect: connection refused)");
  EXPECT_EQ(resp.StatusCode, 0);
  EXPECT_EQ(Texts(LogLevel::Debug),
            std::vector<std::string>{
                "Dial(true, tcp, 127.0.0.1:1, 30s, 0s) failed: dial tcp 127.0.0.1:1: connect: connection refused\n"});

  // The dialer gets the host name, not an address curl looked up.
  EXPECT_THAT(
      transport_.RoundTrip(Context{}, Get("http://localhost:1/"), resp).text(),
      MatchesRegex(R"(Get "http://localhost:1/": dial tcp (127\.0\.0\.1|\[::1\]):1: connect: connection refused)"));
  EXPECT_THAT(Texts(LogLevel::Debug).at(0), StartsWith("Dial(true, tcp, localhost:1, 30s, 0s) failed: "));

  // Lookup failures, whatever this machine's resolver would answer: an
  // unknown name, and a resolver that cannot be reached (Go's text for it
  // is the system's).
  const struct {
    int rc;
    const char* want;
  } lookups[] = {
      {EAI_NONAME, "no such host"},
      {EAI_NODATA, "no such host"},
      {EAI_AGAIN, "Temporary failure in name resolution"},
  };
  for (const auto& l : lookups) {
    SetLookupForTesting([rc = l.rc](const char*, const char*, const addrinfo*, addrinfo**) { return rc; });
    EXPECT_EQ(transport_.RoundTrip(Context{}, Get("http://no-such-host.invalid/"), resp).text(),
              std::string(R"(Get "http://no-such-host.invalid/": dial tcp: lookup no-such-host.invalid: )") + l.want);
  }
  SetLookupForTesting(nullptr);
}

TEST_F(TransportTest, BadRequestURLs) {
  const struct {
    std::string url, want;
  } cases[] = {
      {"ftp://h/x", R"(Get "ftp://h/x": unsupported protocol scheme "ftp")"},
      {"http:///x", R"(Get "http:///x": http: no Host in request URL)"},
      {"http://h:x/", R"(parse "http://h:x/": invalid port ":x" after host)"},
      // A password in the URL shows as Go's client writes it.
      {"ftp://u:pw@h/x", R"(Get "ftp://u:***@h/x": unsupported protocol scheme "ftp")"},
  };
  for (const auto& c : cases) {
    Response resp;
    EXPECT_EQ(transport_.RoundTrip(Context{}, Get(c.url), resp).text(), c.want);
  }
}

TEST_F(TransportTest, TLSSettings) {
  const auto cert = lk::testing::MakeSelfSignedCert(dir_.path());
  lk::testing::TempDir other_dir;
  const auto other = lk::testing::MakeSelfSignedCert(other_dir.path());
  WebServer server(&cert);
  const auto pinned = std::make_shared<const std::string>(cert.certPem);
  const auto wrong = std::make_shared<const std::string>(other.certPem);
  const struct {
    const char* name;
    bool insecure;
    std::shared_ptr<const std::string> roots;
    std::string host;
    bool want_ok;
  } cases[] = {
      {"system roots refuse a self-signed certificate", false, nullptr, "127.0.0.1", false},
      {"checks off", true, nullptr, "127.0.0.1", true},
      {"pinned to the server's certificate", false, pinned, "127.0.0.1", true},
      {"pinned, by its DNS name", false, pinned, "localhost", true},
      {"pinned to another certificate", false, wrong, "127.0.0.1", false},
      {"pinned to another certificate with checks off", true, wrong, "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Transport t(Transport::Settings{{}, c.insecure, c.roots, {}});
    Response resp;
    const Error err = t.RoundTrip(Context{}, Get(server.URL(c.host) + "/"), resp);
    if (c.want_ok) {
      EXPECT_FALSE(err) << err.text();
      EXPECT_EQ(resp.Body, "ok");
    } else {
      EXPECT_THAT(err.text(), StartsWith("Get \"" + server.URL(c.host) + "/\": "));
      EXPECT_THAT(err.text(), HasSubstr("certificate"));
      EXPECT_EQ(resp.StatusCode, 0);
    }
  }

  // Server roots stand in for the transport's roots on the server's side.
  Transport::Settings s{{}, false, wrong, {}};
  s.serverRootsPem = pinned;
  Response resp;
  EXPECT_FALSE(Transport(s).RoundTrip(Context{}, Get(server.URL("127.0.0.1") + "/"), resp));
  s.rootsPem = pinned;
  s.serverRootsPem = wrong;
  EXPECT_THAT(Transport(s).RoundTrip(Context{}, Get(server.URL("127.0.0.1") + "/"), resp).text(),
              HasSubstr("certificate"));
}

TEST_F(TransportTest, CancelledByContext) {
  RawServer server([](const std::string&, const std::string&) { return std::string(); });
  Context ctx{Signal(), std::nullopt};
  Error err;
  std::thread t([&] {
    Response resp;
    err = transport_.RoundTrip(ctx, Get(server.URL() + "/hang"), resp);
  });
  ASSERT_TRUE(server.Arrivals().recv());
  ctx.done->close();
  t.join();
  EXPECT_EQ(err.text(), "Get \"" + server.URL() + "/hang\": context canceled");
  EXPECT_EQ(err.root().code(), kErrCanceled);

  Response resp;
  err = transport_.RoundTrip(Context::WithTimeout(200ms), Get(server.URL() + "/hang"), resp);
  EXPECT_EQ(err.text(), "Get \"" + server.URL() + "/hang\": context deadline exceeded");
  EXPECT_TRUE(IsContextError(err));
  EXPECT_TRUE(Texts(LogLevel::Warn).empty());
}

TEST_F(TransportTest, OverallTimeoutCancelsWithWarnings) {
  const struct {
    const char* name;
    std::string answer;  // empty: none at all
    int want_status;
    std::string want_reason;
  } cases[] = {
      {"no header", "", 0, "(Client.Timeout exceeded while awaiting headers)"},
      {"body cut off", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", 200,
       "(Client.Timeout exceeded while reading body)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](const std::string&, const std::string&) {
      if (c.answer.empty()) return std::string();
      return c.answer;  // never completed: the server keeps the connection open
    });
    Request req = Get(server.URL() + "/slow?q=a%20b");
    req.timeout = 200ms;
    Response resp;
    const Error err = transport_.RoundTrip(Context{}, req, resp);
    EXPECT_EQ(err.text(), "Get \"" + server.URL() + "/slow?q=a%20b\": request timed out after 200ms " + c.want_reason);
    EXPECT_FALSE(IsContextError(err));
    EXPECT_EQ(resp.StatusCode, c.want_status);
    const auto warns = Texts(LogLevel::Warn);
    ASSERT_EQ(warns.size(), 2u);
    EXPECT_EQ(warns[0], "Cancelling request with uri \"/slow?q=a%20b\"\n");
    EXPECT_THAT(warns[1], StartsWith("Request with uri \"/slow?q=a%20b\" successfully cancelled after "));
    EXPECT_THAT(warns[1], ::testing::EndsWith("s\n"));
  }
}

TEST_F(TransportTest, ResponseHeaderAndTLSHandshakeTimeouts) {
  RawServer silent([](const std::string&, const std::string&) { return std::string(); });
  // A peer that accepts and never speaks TLS.
  const int mute = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(mute, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(listen(mute, 4), 0);
  getsockname(mute, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string mute_url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

  Transport::Settings s;
  s.timeouts.responseHeader = 200ms;
  s.timeouts.tlsHandshake = 200ms;
  Transport t(s);
  Response resp;
  EXPECT_EQ(t.RoundTrip(Context{}, Get(silent.URL() + "/"), resp).text(),
            "Get \"" + silent.URL() + "/\": net/http: timeout awaiting response headers");
  EXPECT_EQ(t.RoundTrip(Context{}, Get(mute_url), resp).text(),
            "Get \"" + mute_url + "\": net/http: TLS handshake timeout");
  close(mute);
}

TEST_F(TransportTest, Redirects) {
  WebServer server(nullptr, [](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/loop") {
      res.set_redirect("/loop", 302);
    } else if (req.path.starts_with("/to/")) {
      res.set_redirect(req.path.substr(3), std::stoi(req.get_param_value("code")));
    } else {
      res.set_content(req.method + " " + req.path + " " + req.body, "text/plain");
    }
  });
  const std::string body = "data";
  const struct {
    std::string method;
    int code;
    std::string want_body;
  } cases[] = {
      {"GET", 301, "GET /end "},       {"POST", 302, "GET /end "},    {"POST", 303, "GET /end "},
      {"POST", 307, "POST /end data"}, {"PUT", 308, "PUT /end data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Request req = Get(server.URL() + "/to/end?code=" + std::to_string(c.code));
    req.method = c.method;
    req.body = c.method == "GET" ? nullptr : &body;
    req.followRedirects = true;
    Response resp;
    ASSERT_FALSE(transport_.RoundTrip(Context{}, req, resp));
    EXPECT_EQ(resp.StatusCode, 200);
    EXPECT_EQ(resp.Body, c.want_body);
    EXPECT_EQ(server.Requests().back().Header("referer"), req.url);
  }

  Request req = Get(server.URL() + "/to/end?code=302");
  Response resp;
  ASSERT_FALSE(transport_.RoundTrip(Context{}, req, resp));
  EXPECT_EQ(resp.StatusCode, 302);
  EXPECT_EQ(resp.Header.Get("Location"), "/end");

  req = Get(server.URL() + "/loop");
  req.followRedirects = true;
  EXPECT_EQ(transport_.RoundTrip(Context{}, req, resp).text(),
            "Get \"" + server.URL() + "/loop\": stopped after 10 redirects");
  transport_.CloseIdleConnections();  // the server waits for open connections
}

// A dialer that waits for the request's context to end.
class WaitingDialer : public Dialer {
 public:
  Error Dial(const Context& ctx, const std::string&, const std::string&, Conn&) override {
    deadline = ctx.deadline;
    entered.try_send(Unit{});
    const auto backstop = std::chrono::steady_clock::now() + 2s;
    while (!ctx.Err() && std::chrono::steady_clock::now() < backstop) std::this_thread::sleep_for(5ms);
    ended = ctx.Err();
    return ended ? ended : Error("not ended");
  }
  std::optional<std::chrono::steady_clock::time_point> deadline;
  Error ended;  // how the context ended, as the dialer saw it
  Signal entered{1};
};

TEST_F(TransportTest, DialerGetsTheRequestsContext) {
  auto dialer = std::make_shared<WaitingDialer>();
  Transport t(Transport::Settings{Route{Route::Kind::kDialer, "", dialer}, false, nullptr, {}});
  Request req = Get("http://api.example.invalid/x");
  req.timeout = 100ms;
  Response resp;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(t.RoundTrip(Context{}, req, resp).text(),
            R"(Get "http://api.example.invalid/x": request timed out after 100ms )"
            "(Client.Timeout exceeded while awaiting headers)");
  ASSERT_TRUE(dialer->deadline);
  EXPECT_GE(*dialer->deadline, before + 100ms);
  EXPECT_LE(*dialer->deadline, std::chrono::steady_clock::now());
  EXPECT_EQ(dialer->ended.code(), kErrDeadlineExceeded);
  dialer->entered.recv();

  Context ctx{Signal(), std::nullopt};
  Error err;
  std::thread request([&] { err = t.RoundTrip(ctx, Get("http://api.example.invalid/y"), resp); });
  dialer->entered.recv();
  ctx.done->close();
  request.join();
  EXPECT_EQ(err.text(), R"(Get "http://api.example.invalid/y": context canceled)");
  EXPECT_EQ(dialer->ended.code(), kErrCanceled);
}

TEST_F(TransportTest, DirectDialerSetsKeepAlive) {
  WebServer server;
  Conn conn;
  ASSERT_FALSE(DirectDialer()->Dial(Context{}, "tcp", "127.0.0.1:" + std::to_string(server.port()), conn));
  int on = 0, idle = 0, interval = 0;
  socklen_t len = sizeof(int);
  getsockopt(conn.fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len);
  getsockopt(conn.fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
  getsockopt(conn.fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &len);
  close(conn.fd);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(idle, 23);
  EXPECT_EQ(interval, 23);

  const struct {
    std::string network, address, want;
  } cases[] = {
      {"tcp", "127.0.0.1", "dial tcp: address 127.0.0.1: missing port in address"},
      {"tcp", "::1:80", "dial tcp: address ::1:80: too many colons in address"},
      {"udp", "127.0.0.1:80", "dial udp: unknown network udp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirectDialer()->Dial(Context{}, c.network, c.address, conn).text(), c.want);
  }
}

}  // namespace
}  // namespace lk::xnet
