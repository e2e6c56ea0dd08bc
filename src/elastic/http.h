// The HTTP layer of the Elasticsearch client: answer records, the settings a
// client talks HTTP with, and the transport that sends its requests through
// the process's HTTP machinery (xnet).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "xnet/transport.h"

namespace lk::elastic {

// "elastic/6.1.14 (linux-amd64)": the client's version, the operating system
// and the processor architecture the program was built for.
extern const char kUserAgent[];

// Header fields of an answer in arrival order; names compare without case.
using Header = xnet::Header;
// The longest answer body a client takes by default: far above the largest
// node answer, and a bound on what a broken or hostile node can make the
// agent hold.
inline constexpr size_t kMaxAnswerBytes = size_t{64} << 20;
// What a request yields: status, header fields and the raw bytes of the body.
using Response = xnet::Response;

// Query parameters: each key with its values. Encode gives the standard form
// encoding with the keys in sorted order ("a=1&b=x+y&b=%2C").
using Values = std::map<std::string, std::vector<std::string>>;
std::string Encode(const Values& v);
// The items joined with ",", the form of list parameters in paths and queries.
std::string JoinComma(const std::vector<std::string>& items);

// How a client talks HTTP (the stand-in for the HTTP client object it is
// given): the overall time limit of one request (connecting, sending and
// reading the whole answer; zero means none) and the transport. Without a
// transport the client sends through a copy of the process's default
// transport (xnet::GetRoundTripper: same route and roots, connections of its
// own) that accepts any server certificate and host name when
// `insecure_skip_verify` is set or the process skips certificate checks.
// `header` fields go with every request; an "Authorization" field there (an
// API key) replaces basic auth. An answer body longer than `max_body_bytes`
// fails its request as it passes the limit. The defaults are those of the
// process's default HTTP client.
struct HttpSettings {
  Duration timeout = xnet::kClientTimeout;
  bool insecure_skip_verify = false;
  std::shared_ptr<xnet::RoundTripper> transport;
  Header header{};
  size_t max_body_bytes = kMaxAnswerBytes;
};

struct HttpRequest {
  std::string_view method;        // "GET", "HEAD", ...
  std::string_view url;           // absolute, without user information
  std::string_view content_type;  // "application/json" when empty
  const std::string* body = nullptr;
  bool basic_auth = false;
  std::string_view user;
  std::string_view password;
  xnet::BodySink* sink = nullptr;  // see xnet::Request::sink
};

// Sends the client's requests, following redirects (http and https only).
// Every request carries "User-Agent", "Accept: application/json" and
// "Content-Type", and asks for gzip-encoded answers (decoded on arrival).
// Connections are those of the transport and kept for the next request.
// Thread-safe; no request may run when it is destroyed.
class HttpTransport {
 public:
  explicit HttpTransport(HttpSettings settings);
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Sends `req` and reads the whole answer into `resp`. Failures read
  // `Get "url": reason` (the method in Go's url.Error form); when `ctx` ends
  // first the reason is ErrCanceled or ErrDeadlineExceeded. A failure before
  // the answer's header was complete leaves resp.StatusCode at 0; a failure
  // while reading the body keeps the status code and the header.
  Error Do(const Context& ctx, const HttpRequest& req, Response& resp);

  const HttpSettings& settings() const { return settings_; }

 private:
  const HttpSettings settings_;
  const std::shared_ptr<xnet::RoundTripper> transport_;
};

}  // namespace lk::elastic
