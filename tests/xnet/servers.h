// In-process peers for the transport's tests, on 127.0.0.1 at free ports.
//
// RawServer speaks bare HTTP/1.1 from a reply function, so a test sees the
// request exactly as sent and controls every byte of the answer (fake
// proxies, header order, odd status lines, answers that never come).
// WebServer is a cpp-httplib server (plain or TLS) that records requests.
//
// Both are thread-safe; their own threads serve the connections.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/chan.h"
#include "support/tls_cert.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace lk::xnet::testing {

class RawServer {
 public:
  // The answer to a request head (request line and fields, up to the empty
  // line) and its body; empty: no answer, the connection stays silent until
  // the server is destroyed. An answer with "Connection: close" ends the
  // connection.
  using Reply = std::function<std::string(const std::string& head, const std::string& body)>;
  explicit RawServer(Reply reply);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The heads received so far, in order.
  std::vector<std::string> Heads() const;
  // Announces each request head as it arrives.
  const Chan<std::string>& Arrivals() const { return arrivals_; }
  int Connections() const { return connections_; }

 private:
  void Serve(int fd);

  Reply reply_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<int> fds_;
  std::vector<std::string> heads_;
  Chan<std::string> arrivals_{64};
};

struct Seen {
  std::string method, target, body;
  std::multimap<std::string, std::string> headers;  // names in lower case
  int remotePort = 0;
  std::string Header(const std::string& lower) const;
};

class WebServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // Plain HTTP, or TLS with `cert` when given. Every method of every path
  // goes to `handler` (default: 200 "ok" as text/plain).
  explicit WebServer(const lk::testing::TestCert* cert = nullptr, Handler handler = nullptr);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  int port() const { return port_; }
  std::string URL(const std::string& host = "127.0.0.1") const;
  std::vector<Seen> Requests() const;

 private:
  bool tls_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

}  // namespace lk::xnet::testing
