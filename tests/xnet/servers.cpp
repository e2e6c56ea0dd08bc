#include "xnet/servers.h"

#include <csignal>
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace lk::xnet::testing {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

size_t BodyLength(const std::string& head) {
  const std::string lower = Lower(head);
  const size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::stoul(lower.substr(at + 17));
}

}  // namespace

RawServer::RawServer(Reply reply) : reply_(std::move(reply)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("RawServer: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    while (true) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard<std::mutex> lk(mu_);
      if (stopping_) {
        close(fd);
        return;
      }
      ++connections_;
      fds_.push_back(fd);
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  });
}

RawServer::~RawServer() {
  stopping_ = true;
  shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  close(listen_fd_);
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (const int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& w : workers_) w.join();
  for (const int fd : fds_) close(fd);
  arrivals_.close();
}

void RawServer::Serve(int fd) {
  std::string buf;
  char chunk[4096];
  while (!stopping_) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
    }
    const std::string head = buf.substr(0, end + 4);
    const size_t body_len = BodyLength(head);
    while (buf.size() < end + 4 + body_len) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
    }
    const std::string body = buf.substr(end + 4, body_len);
    buf.erase(0, end + 4 + body_len);
    {
      std::lock_guard<std::mutex> lk(mu_);
      heads_.push_back(head);
    }
    arrivals_.try_send(head);
    const std::string answer = reply_(head, body);
    if (answer.empty()) {
      // Silent until the server goes away.
      while (read(fd, chunk, sizeof chunk) > 0) {
      }
      return;
    }
    if (write(fd, answer.data(), answer.size()) < 0) return;
    if (Lower(answer.substr(0, answer.find("\r\n\r\n") + 2)).find("\r\nconnection: close\r\n") != std::string::npos) {
      shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

std::vector<std::string> RawServer::Heads() const {
  std::lock_guard<std::mutex> lk(mu_);
  return heads_;
}

std::string Seen::Header(const std::string& lower) const {
  const auto it = headers.find(lower);
  return it == headers.end() ? std::string() : it->second;
}

WebServer::WebServer(const lk::testing::TestCert* cert, Handler handler) : tls_(cert != nullptr) {
  if (cert) {
    // A client that refuses the certificate closes the connection while the
    // TLS layer still writes to it; that must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    server_ = std::make_unique<httplib::SSLServer>(cert->certFile.c_str(), cert->keyFile.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!handler) {
    handler = [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); };
  }
  auto record = [this, handler](const httplib::Request& req, httplib::Response& res) {
    Seen s{req.method, req.target, req.body, {}, req.remote_port};
    for (const auto& [k, v] : req.headers) s.headers.emplace(Lower(k), v);
    {
      std::lock_guard<std::mutex> lk(mu_);
      seen_.push_back(std::move(s));
    }
    handler(req, res);
  };
  server_->Get(".*", record);
  server_->Post(".*", record);
  server_->Put(".*", record);
  server_->Delete(".*", record);
  server_->Patch(".*", record);
  server_->Options(".*", record);
  server_->set_keep_alive_timeout(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("WebServer: cannot listen");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is lost on a server that has not started running yet.
  while (!server_->is_running()) std::this_thread::yield();
}

WebServer::~WebServer() {
  server_->stop();
  thread_.join();
}

std::string WebServer::URL(const std::string& host) const {
  return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
}

std::vector<Seen> WebServer::Requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return seen_;
}

}  // namespace lk::xnet::testing
