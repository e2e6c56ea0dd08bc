// FakeApi: an in-process stand-in for the hosted API on 127.0.0.1 at a free
// port, over plain HTTP or HTTPS (with the certificate and key files given).
// Unit tests of the API client and end-to-end tests of the agent point their
// base URL at BaseURL().
//
// It speaks just enough HTTP/1.1 itself (keep-alive, Content-Length and
// chunked request bodies) rather than through cpp-httplib, because the agent
// sends GET requests with a body, which httplib leaves unread on the
// connection.
//
// Every request is recorded with its body decompressed (Content-Encoding
// gzip). Answers are chosen by path prefix: the reply set for the longest
// prefix of the request's path answers; otherwise the default reply (200 with
// an empty JSON object). A reply may wait before answering, or hang until
// Stop.
//
// Thread safety: the server's threads run the handlers. Start and Stop
// belong to the owner; every other member may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/error.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace lk::apiclient::testing {

struct ApiRequest {
  std::string method;
  std::string path;   // without the query, e.g. "/api/v2/events"
  std::string query;  // the text after "?", as sent
  std::vector<std::pair<std::string, std::string>> header;  // as received
  std::string rawBody;  // the body as received
  std::string body;     // decompressed when the request was gzip-encoded
  // The first value of header field `name` (case-insensitive); empty when none.
  std::string Header(std::string_view name) const;
};

struct ApiReply {
  int status = 200;
  std::string body = "{}";
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> header{};
  Duration delay{};   // wait this long before answering (cut short by Stop)
  bool hang = false;  // never answer; the handler returns when Stop runs
};

class FakeApi {
 public:
  struct Options {
    bool tls = false;
    std::string certFile;  // PEM files, with tls
    std::string keyFile;
  };
  FakeApi() : FakeApi(Options{}) {}
  explicit FakeApi(Options options);
  ~FakeApi();  // Stop
  FakeApi(const FakeApi&) = delete;
  FakeApi& operator=(const FakeApi&) = delete;

  // Listens on 127.0.0.1 at a free port and serves in a thread of its own.
  Error Start();
  // Releases waiting and hanging handlers, then stops serving. Idempotent.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT/api" ("https" with TLS): the API base URL.
  std::string BaseURL() const;

  void SetReply(const std::string& pathPrefix, ApiReply reply);
  void SetDefaultReply(ApiReply reply);

  std::vector<ApiRequest> Requests() const;
  // The recorded requests to exactly `path`, in order.
  std::vector<ApiRequest> Requests(const std::string& path) const;
  void ClearRequests();
  // The first recorded request whose path begins with `pathPrefix`, waiting
  // up to `timeout` for one to arrive.
  std::optional<ApiRequest> WaitForRequest(const std::string& pathPrefix, Duration timeout) const;

 private:
  class Conn;
  void Accept();
  void Serve(int fd);
  // Records the request and picks (and waits out) its reply; false when the
  // fake stops while the reply hangs or waits.
  bool Answer(ApiRequest& req, ApiReply& reply);

  Options options_;
  SSL_CTX* tls_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;  // a request arrived, or Stop began
  bool stopping_ = false;
  std::vector<int> openFds_;          // connections being served
  std::vector<std::thread> servers_;  // one per connection, joined by Stop
  std::map<std::string, ApiReply> replies_;
  ApiReply default_;
  std::vector<ApiRequest> requests_;
};

}  // namespace lk::apiclient::testing
