/*
 * Checks how the API client turns a call into an HTTP request and the answer into a Reply, with a
 * recording transport in place of the network. A call joins base URL, version, path and query,
 * encodes and compresses the body, and hands the request to the transport, which keeps it for
 * inspection and returns a canned reply. The client then settles the error, fills the result
 * target and updates its counters. The fixture gives each test a new client and transport, but the
 * base URL and the package-wide counters belong to the process: the first is restored after each
 * test, the second are compared with a starting value.
 */
#include "apiclient/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apiclient/gzip.h"
#include "apiclient/recording_transport.h"
#include "core/json/decode.h"
#include "log/capture.h"

namespace lk::apiclient {
namespace {

using ::testing::HasSubstr;
using testing::CannedReply;
using testing::RecordingTransport;
using Fields = std::vector<std::pair<std::string, std::string>>;

const std::map<std::string, std::string> kNoQuery;

class ApiClientTest : public log::testing::LogTest {
 protected:
  // The client already exists at this point, as members are built before SetUp runs. That requests
  // still go to this address shows that the base URL is read per request and not kept by
  // Client::New.
  void SetUp() override {
    LogTest::SetUp();
    SetBaseURL("https://h/api");
  }
  // Undoes SetUp in reverse order. The base URL is global, so without the reset it would carry
  // over into tests that run later in the same process.
  void TearDown() override {
    SetBaseURL(kDefaultBaseURL);
    LogTest::TearDown();
  }

  // The text is captured by value because the callback runs later, inside MakeRequest, when the
  // parameter is gone.
  static Client::Body JSON(std::string text) {
    Client::Body b;
    b.json = [text](json::Writer& w) { w.Raw(text); };
    return b;
  }
  Reply Post(const std::string& path, const std::string& json, const Client::Result* result = nullptr) {
    const Client::Body body = JSON(json);
    return client_->MakeRequest("POST", path, kNoQuery, &body, result);
  }

  // Must stay above client_: members are initialised in the order they are declared, and client_
  // is built from this pointer.
  std::shared_ptr<RecordingTransport> t_ = std::make_shared<RecordingTransport>();
  std::shared_ptr<Client> client_ = Client::New("tok-1", t_);
};

TEST_F(ApiClientTest, JSONBodyGoesGzippedWithTheDocumentedHeaders) {
  const Reply r = Post("/events", R"({"a":"<b>"})");
  ASSERT_FALSE(r.Err) << r.Err.text();
  ASSERT_TRUE(r.Response);
  EXPECT_EQ(r.Response->StatusCode, 200);
  EXPECT_EQ(r.Response->Status, "200 OK");

  const auto req = t_->Last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, "https://h/api/v2/events");
  // Compared as an ordered list, so a header that is missing, doubled or moved fails the test. The
  // version segment in the URL above is added by the client; neither the base nor the path
  // contains it.
  EXPECT_EQ(req.header, (Fields{{"Accept", "application/json"},
                                {"Cache-Control", "no-cache, no-store"},
                                {"Pragma", "no-cache"},
                                {"Authorization", "Bearer tok-1"},
                                {"User-Agent", "larkspindle-go-api-client/v0.2.4"},
                                {"Content-Type", "application/json"},
                                {"Content-Encoding", "gzip"}}));
  EXPECT_FALSE(req.gunzipError) << req.gunzipError.text();
  EXPECT_EQ(req.decodedBody, R"({"a":"\u003cb\u003e"})");
  EXPECT_FALSE(req.followRedirects);
  // Go's gzip header: no name, time 0, OS unknown.
  EXPECT_EQ(req.body.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10));

  const Stats s = client_->GetStats();
  EXPECT_EQ(s.Requests, 1u);
  // What counts is the size on the wire, after compression, and it is booked under the first path
  // segment.
  EXPECT_EQ(s.Bytes, req.body.size());
  EXPECT_EQ(s.BytesByEndpoint, (std::map<std::string, uint64_t>{{"events", req.body.size()}}));
}

TEST_F(ApiClientTest, RequestWithoutBodyStillNamesTheContentType) {
  const Reply r = client_->MakeRequest("GET", "/hosts/1/agents/a/config", kNoQuery, nullptr, nullptr);
  ASSERT_FALSE(r.Err) << r.Err.text();
  const auto req = t_->Last();
  EXPECT_FALSE(req.hasBody);
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("Content-Encoding"), "");
  // The seven headers of a request with a JSON body, less Content-Encoding, as there is nothing to
  // encode.
  EXPECT_EQ(req.header.size(), 6u);
  EXPECT_EQ(client_->GetStats().Requests, 1u);
  EXPECT_EQ(client_->GetStats().Bytes, 0u);
}

TEST_F(ApiClientTest, URLJoinsBaseVersionPathAndSortedQuery) {
  // A query that is already part of the path passes through unchanged. Map entries are sorted by
  // key and escaped: a space becomes "+", é becomes its two UTF-8 bytes %C3%A9, and ~ . _ - stay
  // as they are. An empty value keeps its equals sign.
  const struct {
    std::string path;
    std::map<std::string, std::string> query;
    std::string url;
  } cases[] = {
      {"/events", {}, "https://h/api/v2/events"},
      {"/hosts/1/agents/a/config/current?version=1", {}, "https://h/api/v2/hosts/1/agents/a/config/current?version=1"},
      {"/x", {{"b", "2"}, {"a", "x y"}}, "https://h/api/v2/x?a=x+y&b=2"},
      {"/x", {{"k&=", "a/b?c+d%é~._-"}}, "https://h/api/v2/x?k%26%3D=a%2Fb%3Fc%2Bd%25%C3%A9~._-"},
      {"/x", {{"e", ""}}, "https://h/api/v2/x?e="},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(client_->MakeRequest("GET", c.path, c.query, nullptr, nullptr).Err);
    EXPECT_EQ(t_->Last().url, c.url);
  }
}

TEST(EndpointNameTest, FirstPathSegmentOrUnderscore) {
  // The name is what stands between a leading slash and the next one. Just a slash ends it, so
  // "/x?y=1" keeps its query. No leading slash, or nothing after it as in "//x", gives "_".
  const std::pair<std::string, std::string> cases[] = {
      {"/hosts/12/tags", "hosts"}, {"/events", "events"}, {"/asserts/asserts", "asserts"},
      {"/queries/samples", "queries"}, {"/x?y=1", "x?y=1"}, {"events", "_"}, {"/", "_"},
      {"", "_"}, {"//x", "_"}, {"/a", "a"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(EndpointName(path), name) << path;
}

TEST_F(ApiClientTest, DryRunMutesEverythingButGetAndHead) {
  client_->SetReadOnly(true);
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH"}) {
    const Client::Body body = JSON("{}");
    // The muted call looks like a success, with a made-up 200 reply, so callers need no special
    // case for a dry run. The transport is not reached and the counters stay at zero.
    const Reply r = client_->MakeRequest(method, "/events", kNoQuery, &body, nullptr);
    EXPECT_FALSE(r.Err) << method;
    ASSERT_TRUE(r.Response) << method;
    EXPECT_EQ(r.Response->StatusCode, 200);
    EXPECT_EQ(r.Response->Status, "200 OK");
  }
  EXPECT_EQ(t_->Count(), 0u);
  EXPECT_EQ(client_->GetStats().Requests, 0u);
  EXPECT_EQ(client_->GetStats().Bytes, 0u);

  for (const char* method : {"GET", "HEAD"}) {
    EXPECT_FALSE(client_->MakeRequest(method, "/x", kNoQuery, nullptr, nullptr).Err);
    EXPECT_EQ(t_->Last().method, method);
  }
  EXPECT_EQ(client_->GetStats().Requests, 2u);
}

TEST_F(ApiClientTest, ErrorStatusCountsTheCompressedBytes) {
  t_->SetReply("/events", CannedReply{.status = 500});
  // A prefix of pseudo-random letters whose JSON compresses to exactly 812 bytes.
  std::string letters;
  // A fixed seed and unsigned wrap-around give the same letters on each run. The letter is taken
  // from the upper bits, since the low bits of such a generator repeat after a short cycle. Random
  // letters compress poorly, so the compressed size grows in small steps as the prefix gets
  // longer.
  uint32_t x = 7;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245 + 12345;
    letters += static_cast<char>('a' + (x >> 16) % 26);
  }
  std::string text;
  for (size_t n = 1; n <= letters.size() && text.empty(); ++n) {
    std::string gz;
    // Compresses the same bytes that are posted below, quotes included, so the size found here is
    // the one the client reports. This holds as long as the client compresses with the same level,
    // -1, zlib's default.
    ASSERT_FALSE(Gzip("\"" + letters.substr(0, n) + "\"", -1, gz));
    if (gz.size() == 812) text = letters.substr(0, n);
  }
  // If no prefix came to 812 bytes, for instance under another compression library, the test stops
  // here and not at a puzzling mismatch below.
  ASSERT_FALSE(text.empty());
  const Reply r = Post("/events", "\"" + text + "\"");
  EXPECT_EQ(r.Err.text(), "HTTP Status Code: 500 Internal Server Error [sending 812 bytes]");
  ASSERT_TRUE(r.Response);
  EXPECT_EQ(r.Response->StatusCode, 500);
  const Stats s = client_->GetStats();
  EXPECT_EQ(s.Requests, 1u);
  // The server answered, so the bytes count although the status is an error.
  EXPECT_EQ(s.BytesByEndpoint, (std::map<std::string, uint64_t>{{"events", 812}}));
}

TEST_F(ApiClientTest, UnexpectedPayloadIsLoggedOnceAtWarn) {
  client_->SetLogger(log::Logger());
  // The number in brackets is the full length in bytes, while the quoted text stops after 50.
  // Control characters and bytes outside ASCII turn into dots, one per byte: in the second case é
  // gives two of them, and the 7 bytes read a.b... and an escaped quote.
  const struct {
    std::string body;
    std::string logged;
  } cases[] = {
      {"ok", R"(POST /events unexpected payload[2] "ok")"},
      {"a\tb\n\xc3\xa9\"", R"(POST /events unexpected payload[7] "a.b...\"")"},
      {std::string(60, 'x'), "POST /events unexpected payload[60] \"" + std::string(50, 'x') + "\""},
  };
  for (const auto& c : cases) {
    t_->SetReply("/events", CannedReply{.body = c.body});
    EXPECT_FALSE(Post("/events", "{}").Err);
    const auto lines = Lines();
    // One line per pass is expected on the same capture, so Lines() has to hand over what it
    // collected and start afresh.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::LogLevel::Warn);
    EXPECT_THAT(lines[0].line, HasSubstr("[WARN] "));
    EXPECT_TRUE(lines[0].line.ends_with(c.logged + "\n")) << lines[0].line;
  }
}

TEST_F(ApiClientTest, ReplyBodiesThatAreNotReported) {
  client_->SetLogger(log::Logger());
  std::map<std::string, std::string> target;
  Client::Result result;
  result.decode = [&](std::string_view body) { return json::DecodeMap(body, target); };
  // Each case takes away one condition for the warning: a good status, no target to receive the
  // body, and a logger.
  const struct {
    const char* name;
    int status;
    bool withTarget;
    bool withLogger;
  } cases[] = {
      {"error status", 503, false, true},
      {"body went into the target", 200, true, true},
      {"no logger", 200, false, false},
  };
  for (const auto& c : cases) {
    // An empty optional removes the logger again, which undoes the call made before the loop.
    client_->SetLogger(c.withLogger ? std::optional<log::Logger>(log::Logger()) : std::nullopt);
    t_->SetReply("/x", CannedReply{.status = c.status, .body = R"({"k":"v"})"});
    Post("/x", "{}", c.withTarget ? &result : nullptr);
    EXPECT_TRUE(Lines().empty()) << c.name;
  }
}

TEST_F(ApiClientTest, RedirectsAreRefused) {
  std::map<std::string, std::string> target;
  Client::Result result;
  result.decode = [&](std::string_view body) { return json::DecodeMap(body, target); };
  for (int code : {301, 302, 303, 307, 308}) {
    // Both a redirect status and a Location are needed for the refusal. The body is valid JSON on
    // purpose: the target must stay empty although it could be decoded.
    t_->SetReply("/x", CannedReply{.status = code, .body = R"({"a":"b"})", .header = {{"Location", "https://elsewhere/"}}});
    const Reply r = Post("/x", "{}", &result);
    EXPECT_EQ(r.Err.text(), R"(Post "https://h/api/v2/x": api-client does not follow HTTP redirects)") << code;
    // The refusal comes as an error together with the response, so a caller can still see which
    // status was sent.
    ASSERT_TRUE(r.Response);
    EXPECT_EQ(r.Response->StatusCode, code);
    EXPECT_TRUE(target.empty()) << code;
  }
  EXPECT_EQ(t_->Count(), 5u);
  // Without a Location there is nothing to follow: a plain status error.
  t_->SetReply("/x", CannedReply{.status = 302});
  EXPECT_THAT(client_->MakeRequest("GET", "/x", kNoQuery, nullptr, nullptr).Err.text(),
              "HTTP Status Code: 302 Found [sending 0 bytes]");
  t_->SetReply("/x", CannedReply{.status = 304, .header = {{"Location", "/y"}}});
  EXPECT_EQ(client_->MakeRequest("GET", "/x", kNoQuery, nullptr, nullptr).Err.text(),
            "HTTP Status Code: 304 Not Modified [sending 0 bytes]");
  // Refused redirects were still exchanges with the server: 5 in the loop and 2 after it.
  EXPECT_EQ(client_->GetStats().Requests, 7u);
}

TEST_F(ApiClientTest, ResultTargetDecoding) {
  // Each target starts with an "old" entry, which shows that decoding adds to the map and does not
  // replace it. A contentLength of -1 means the length was not stated: a blank body is then taken
  // as no content, while with a stated length it is an EOF error. A member of the wrong type
  // leaves an empty string and decoding goes on, so "b" is still filled and the error reported at
  // the end. An error status outranks a decoding error, but a JSON body is decoded even then.
  const struct {
    const char* name;
    CannedReply reply;
    std::string method = "GET";
    std::string error;
    std::map<std::string, std::string> target;
  } cases[] = {
      {"object", {.body = R"({"a":"1","b":"2"})"}, "GET", "", {{"a", "1"}, {"b", "2"}, {"old", "x"}}},
      {"unknown members and null", {.body = R"({"a":"1","b":null})"}, "GET", "", {{"a", "1"}, {"b", ""}, {"old", "x"}}},
      {"no content", {.status = 204, .contentLength = 0}, "GET", "", {{"old", "x"}}},
      {"empty body of unstated length", {.contentLength = -1}, "GET", "", {{"old", "x"}}},
      {"blank body of unstated length", {.body = " \n", .contentLength = -1}, "GET", "", {{"old", "x"}}},
      {"blank body of stated length", {.body = " \n"}, "GET", "EOF", {{"old", "x"}}},
      {"what follows the value is not read", {.body = R"( {"a":"1"} {"b")"}, "GET", "", {{"a", "1"}, {"old", "x"}}},
      {"head", {.body = R"({"a":"1"})"}, "HEAD", "", {{"old", "x"}}},
      {"syntax", {.body = "xyz"}, "GET", "invalid character 'x' looking for beginning of value", {{"old", "x"}}},
      {"truncated", {.body = R"({"a":)"}, "GET", "unexpected EOF", {{"old", "x"}}},
      {"truncated, unstated length", {.body = R"({"a":)", .contentLength = -1}, "GET", "unexpected EOF", {{"old", "x"}}},
      {"wrong member type",
       {.body = R"({"a":5,"b":"2"})"},
       "GET",
       "json: cannot unmarshal number into Go value of type string",
       {{"a", ""}, {"b", "2"}, {"old", "x"}}},
      {"wrong top-level type",
       {.body = "[1]"},
       "GET",
       "json: cannot unmarshal array into Go value of type map[string]string",
       {{"old", "x"}}},
      {"error status with a JSON body",
       {.status = 409, .body = R"({"error":"taken"})"},
       "GET",
       "HTTP Status Code: 409 Conflict [sending 0 bytes]",
       {{"error", "taken"}, {"old", "x"}}},
      {"error status with a bad body",
       {.status = 500, .body = "<html>"},
       "GET",
       "HTTP Status Code: 500 Internal Server Error [sending 0 bytes]",
       {{"old", "x"}}},
  };
  for (const auto& c : cases) {
    // A new map for each case, so that entries from the one before cannot hide a missing or an
    // unwanted change.
    std::map<std::string, std::string> target{{"old", "x"}};
    Client::Result result;
    result.decode = [&](std::string_view body) { return json::DecodeMap(body, target); };
    t_->SetReply("/x", c.reply);
    const Reply r = client_->MakeRequest(c.method, "/x", kNoQuery, nullptr, &result);
    EXPECT_EQ(r.Err.text(), c.error) << c.name;
    EXPECT_EQ(target, c.target) << c.name;
  }
}

TEST_F(ApiClientTest, RawResultTargetGetsTheBodyAndSetsAcceptHeaders) {
  t_->SetReply("/p", CannedReply{.body = std::string("\x1f\x8b raw", 6)});
  std::string raw;
  Client::Result result;
  result.raw = &raw;
  result.accept = "application/octet-stream";
  result.acceptEncoding = "identity";
  ASSERT_FALSE(client_->MakeRequest("GET", "/p", kNoQuery, nullptr, &result).Err);
  EXPECT_EQ(raw, std::string("\x1f\x8b raw", 6));
  const auto req = t_->Last();
  EXPECT_EQ(req.Header("Accept"), "application/octet-stream");
  EXPECT_EQ(req.Header("Accept-Encoding"), "identity");
  // The wish for an uncompressed body travels as a plain header; the request's separate
  // acceptEncoding member stays empty.
  EXPECT_EQ(req.acceptEncoding, "");
  // The six headers of a request without a body plus Accept-Encoding.
  EXPECT_EQ(req.header.size(), 7u);  // Accept replaced, not added twice
}

TEST_F(ApiClientTest, RawStreamBodies) {
  // gzipIt replaces the caller's encoding "br" with "gzip". Without it the 5 bytes of "hello" go
  // out as they are, whatever the label says, and are counted once an answer has come. The request
  // itself counts either way.
  const struct {
    const char* name;
    bool gzipIt;
    CannedReply reply;
    std::string encoding;  // as sent
    uint64_t counted;
    std::string error;
  } cases[] = {
      {"sent unchanged, counted once answered", false, {}, "br", 5, ""},
      {"compressed on request", true, {}, "gzip", 0 /* compressed size */, ""},
      {"not counted without an answer", false, {.error = Error("boom")}, "br", 0, "boom"},
  };
  for (const auto& c : cases) {
    auto t = std::make_shared<RecordingTransport>();
    auto client = Client::New("t", t);
    t->SetDefaultReply(c.reply);
    Client::Body body;
    body.bytes = "hello";
    body.contentType = "text/plain";
    body.contentEncoding = "br";
    body.gzipIt = c.gzipIt;
    const Reply r = client->MakeRequest("POST", "/up/x", kNoQuery, &body, nullptr);
    EXPECT_EQ(r.Err.text(), c.error) << c.name;
    const auto req = t->Last();
    EXPECT_EQ(req.Header("Content-Type"), "text/plain") << c.name;
    EXPECT_EQ(req.Header("Content-Encoding"), c.encoding) << c.name;
    EXPECT_EQ(req.decodedBody, "hello") << c.name;
    // The compressed size is not known in advance, so it is read from the recorded request and the
    // 0 in the table is ignored.
    const uint64_t counted = c.gzipIt ? req.body.size() : c.counted;
    EXPECT_EQ(client->GetStats().Bytes, counted) << c.name;
    EXPECT_EQ(client->GetStats().Requests, 1u) << c.name;
  }
}

TEST_F(ApiClientTest, FailuresOfTheExchange) {
  // A status of 0 with no error stands for a transport that returned nothing. The last body is one
  // byte over the limit of 8 x 1024 x 1024 = 8388608; its status had already arrived, so the reply
  // has a response as well as an error.
  const struct {
    const char* name;
    CannedReply reply;
    std::string error;
    bool response;
  } cases[] = {
      {"transport", {.error = Error(R"(Post "https://h/api/v2/x": dial tcp: connection refused)")},
       R"(Post "https://h/api/v2/x": dial tcp: connection refused)", false},
      {"no answer and no error", {.status = 0}, "HTTP nil response", false},
      {"huge reply", {.body = std::string(kMaxReplyBytes + 1, ' ')},
       R"(Post "https://h/api/v2/x": reply body exceeds the limit of 8388608 bytes)", true},
  };
  for (const auto& c : cases) {
    t_->SetReply("/x", c.reply);
    std::string raw = "kept";
    Client::Result result;
    result.raw = &raw;
    const Reply r = Post("/x", "{}", &result);
    EXPECT_EQ(r.Err.text(), c.error) << c.name;
    EXPECT_EQ(r.Response.has_value(), c.response) << c.name;
    // On failure the target keeps its former value; no part of the oversized body gets into it.
    EXPECT_EQ(raw, "kept") << c.name;
  }
  // The transport enforces the reply limit while it receives.
  EXPECT_EQ(t_->Last().maxBodyBytes, kMaxReplyBytes);
  // Bytes of compressed bodies count even when the exchange fails.
  EXPECT_EQ(client_->GetStats().Requests, 3u);
  EXPECT_GT(client_->GetStats().BytesByEndpoint["x"], 0u);
}

TEST_F(ApiClientTest, JSONEncodingErrorSendsNothing) {
  Client::Body body;
  // JSON has no form for NaN, so the writer fails while the body is being built, before the
  // transport is called.
  body.json = [](json::Writer& w) { w.Float(std::numeric_limits<double>::quiet_NaN()); };
  const Reply r = client_->MakeRequest("POST", "/x", kNoQuery, &body, nullptr);
  EXPECT_EQ(r.Err.text(), "json: unsupported value: NaN");
  EXPECT_FALSE(r.Response);
  EXPECT_EQ(t_->Count(), 0u);
}

TEST_F(ApiClientTest, UnparsableURLSendsAndCountsNothing) {
  // Takes effect on the existing client, and TearDown puts the default back. Post supplies a body,
  // yet no bytes are counted: a URL that cannot be parsed ends the call before any counting.
  SetBaseURL("https://h:x/api");
  const Reply r = Post("/x", "{}");
  EXPECT_EQ(r.Err.text(), R"(parse "https://h:x/api/v2/x": invalid port ":x" after host)");
  EXPECT_FALSE(r.Response);
  EXPECT_EQ(t_->Count(), 0u);
  EXPECT_EQ(client_->GetStats().Requests, 0u);
  EXPECT_TRUE(client_->GetStats().BytesByEndpoint.empty());
}

TEST_F(ApiClientTest, EachRequestIsLimitedTo60Seconds) {
  // A transport that notes the two limits it was given and answers at once with an empty 200, so
  // the test checks 60 seconds without waiting for them.
  struct DeadlineProbe : xnet::RoundTripper {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    Duration timeout{};
    Error RoundTrip(const Context& ctx, const xnet::Request& req, xnet::Response& resp) override {
      deadline = ctx.deadline;
      timeout = req.timeout;
      resp.StatusCode = 200;
      resp.Status = "200 OK";
      resp.ContentLength = 0;
      return Error();
    }
  };
  auto probe = std::make_shared<DeadlineProbe>();
  auto client = Client::New("t", probe);
  // The client sets the deadline at some moment between these two readings, so it must lie between
  // before + 61 s and after + 61 s. An exact comparison would depend on how fast the test runs.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_FALSE(client->MakeRequest("GET", "/x", kNoQuery, nullptr, nullptr).Err);
  const auto after = std::chrono::steady_clock::now();
  EXPECT_EQ(probe->timeout, std::chrono::seconds(60));
  // The context's watchdog is a backstop one second behind the transport's limit.
  ASSERT_TRUE(probe->deadline);
  EXPECT_GE(*probe->deadline, before + std::chrono::seconds(61));
  EXPECT_LE(*probe->deadline, after + std::chrono::seconds(61));
}

TEST_F(ApiClientTest, PackageStatsKeepTheCountsOfDestroyedClients) {
  // The package counters include the requests of other tests in this process, so the checks below
  // compare growth from this point and not absolute values.
  const Stats base = GetStats();
  auto other = Client::New("t2", t_);
  uint64_t goneBytes = 0;
  {
    // Lives in its own scope so that it is destroyed before the package counters are read again.
    // Its byte count has to be fetched while it still exists.
    auto gone = Client::New("t3", t_);
    const Client::Body body = JSON("{}");
    gone->MakeRequest("POST", "/events", kNoQuery, &body, nullptr);
    goneBytes = gone->GetStats().Bytes;
    ASSERT_GT(goneBytes, 0u);
  }
  Post("/events", "{}");
  const Client::Body body = JSON("{}");
  other->MakeRequest("POST", "/hosts/1/tags", kNoQuery, &body, nullptr);
  other->MakeRequest("GET", "/hosts/1/config", kNoQuery, nullptr, nullptr);

  const Stats mine = client_->GetStats();
  const Stats theirs = other->GetStats();
  // Dropped after its own counters were copied and before the total is taken: the total must
  // contain a client that is gone, whether it went early or just now.
  other.reset();  // the counters only grow
  const Stats all = GetStats();
  // An endpoint is missing from the map until bytes are booked under it, and at() would throw
  // then. This happens when the test runs on its own.
  auto baseOf = [&](const char* name) {
    return base.BytesByEndpoint.count(name) ? base.BytesByEndpoint.at(name) : 0;
  };
  // One request from the destroyed client, one from client_ and two from `other`. The GET among
  // them has no body, so it adds to the requests but not to the bytes.
  EXPECT_EQ(all.Requests, base.Requests + 4);
  EXPECT_EQ(all.Bytes, base.Bytes + goneBytes + mine.Bytes + theirs.Bytes);
  EXPECT_EQ(all.BytesByEndpoint.at("events"), baseOf("events") + goneBytes + mine.BytesByEndpoint.at("events"));
  EXPECT_EQ(all.BytesByEndpoint.at("hosts"), baseOf("hosts") + theirs.BytesByEndpoint.at("hosts"));
}

}  // namespace
}  // namespace lk::apiclient
