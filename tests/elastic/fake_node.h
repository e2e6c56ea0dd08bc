// FakeNode: an in-process Elasticsearch node for tests, served by cpp-httplib
// on 127.0.0.1 (or another address) at a free port, over plain HTTP or TLS
// with a fresh self-signed certificate.
//
// It answers "/" (the banner), "/_nodes/_local/stats" and "/_cluster/stats"
// with small JSON bodies; Route replaces or adds answers, Hang makes a path
// wait until the node goes away, RequireAuth answers 401 with a JSON error
// body to requests without the right basic auth (RequireAuthorization: the
// right Authorization field). An answer may also stall,
// break off or trickle its body (see Answer). Every request is recorded.
//
// Thread-safe; the server's threads run the handlers.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/chan.h"

namespace httplib {
class Server;
}

namespace lk::testing {

struct Answer {
  int status = 200;
  std::string body;
  std::multimap<std::string, std::string> headers;
  // Send the status, the header and the first byte of the body, then stall
  // until the node is destroyed.
  bool stall_body = false;
  // Above 0: announce the whole body's length, send only its first
  // `truncate_at` bytes, then drop the connection.
  size_t truncate_at = 0;
  // Above 0: send the body in pieces of `piece_size` bytes (4096 when 0)
  // with this pause before each piece.
  std::chrono::milliseconds piece_delay{0};
  size_t piece_size = 0;
};

struct Recorded {
  std::string method;
  std::string target;                               // path and query, as sent
  std::multimap<std::string, std::string> headers;  // names in lower case
  int remote_port = 0;
  std::string Header(const std::string& lower_name) const;
};

class FakeNode {
 public:
  struct Options {
    bool tls = false;
    std::string host = "127.0.0.1";
    // With tls: the certificate and key served; empty: a fresh self-signed
    // one for "localhost" and "127.0.0.1".
    std::string certFile{}, keyFile{};
    // The port to listen on; 0: a free one.
    int port = 0;
  };
  FakeNode() : FakeNode(Options{}) {}
  explicit FakeNode(Options options);
  ~FakeNode();
  FakeNode(const FakeNode&) = delete;
  FakeNode& operator=(const FakeNode&) = delete;

  // False when the server could not listen (no such address here, or the
  // port is taken).
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (https with TLS; an IPv6 host in brackets).
  std::string URL() const;

  void Route(const std::string& path, Answer answer);
  // Requests for `path` wait until the node is destroyed; each arrival is
  // announced on Arrivals().
  void Hang(const std::string& path);
  const Chan<std::string>& Arrivals() const { return arrivals_; }
  void RequireAuth(const std::string& user, const std::string& password);
  // Like RequireAuth, for any Authorization value ("ApiKey <encoded>").
  void RequireAuthorization(const std::string& value);

  std::vector<Recorded> Requests() const;

  static const char kBanner[];        // version 6.8.23
  static const char kNodesStats[];    // one node, cluster "test-cluster"
  static const char kClusterStats[];  // plugins "analysis-icu", "repository-s3"

 private:
  void Handle(const void* req, void* res);

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, Answer> routes_;
  std::map<std::string, bool> hanging_;
  std::string auth_;  // expected Authorization header; empty: none required
  std::vector<Recorded> requests_;
  Signal release_;
  Chan<std::string> arrivals_{64};
};

}  // namespace lk::testing
