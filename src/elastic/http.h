// The HTTP layer of the Elasticsearch client: answer records, the settings a
// client talks HTTP with, and the libcurl transport that sends the requests.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/context.h"

namespace lk::elastic {

// "elastic/6.1.14 (linux-amd64)": the client's version, the operating system
// and the processor architecture the program was built for.
extern const char kUserAgent[];

// Header fields of an answer in arrival order; names compare without case.
class Header {
 public:
  void Add(std::string name, std::string value);
  // The first value of `name`; empty when there is none.
  std::string_view Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }
  void Clear() { fields_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// What a successful request yields.
struct Response {
  int StatusCode = 0;
  elastic::Header Header;
  std::string Body;  // raw bytes of the body; empty when the body was empty
};

// Query parameters: each key with its values. Encode gives the standard form
// encoding with the keys in sorted order ("a=1&b=x+y&b=%2C").
using Values = std::map<std::string, std::vector<std::string>>;
std::string Encode(const Values& v);
// The items joined with ",", the form of list parameters in paths and queries.
std::string JoinComma(const std::vector<std::string>& items);

// How a client talks HTTP (the stand-in for the HTTP client object it is
// given): the overall time limit of one request (connecting, sending and
// reading the whole answer; zero means none) and whether TLS accepts any
// server certificate and host name. The defaults are those of the process's
// default HTTP client.
struct HttpSettings {
  Duration timeout = std::chrono::seconds(60);
  bool insecure_skip_verify = false;
};

struct HttpRequest {
  std::string_view method;        // "GET", "HEAD", ...
  std::string_view url;           // absolute, without user information
  std::string_view content_type;  // "application/json" when empty
  const std::string* body = nullptr;
  bool basic_auth = false;
  std::string_view user;
  std::string_view password;
};

// Sends requests with libcurl, following redirects (http and https only) and
// using no proxy. Every request carries "User-Agent", "Accept:
// application/json" and "Content-Type". Curl handles, and with them their
// open connections, are kept for the next request; several threads may send
// at once, each on a handle of its own. No request may run when it is
// destroyed.
class HttpTransport {
 public:
  explicit HttpTransport(HttpSettings settings);
  ~HttpTransport();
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
  struct Handle;
  Handle* Acquire();
  void Release(Handle* h);

  const HttpSettings settings_;
  std::mutex mu_;
  std::vector<Handle*> idle_;
};

}  // namespace lk::elastic
