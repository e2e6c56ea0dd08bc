#include "elastic/fake_node.h"

#include <csignal>
#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "core/json/writer.h"
#include "support/testsupport.h"
#include "support/tls_cert.h"

namespace lk::testing {
namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A TLS server with the given certificate, or a throw-away self-signed one
// for "localhost"; the server reads the files when it is made, so they may go
// right after.
std::unique_ptr<httplib::Server> NewTLSServer(const FakeNode::Options& o) {
  ::signal(SIGPIPE, SIG_IGN);  // a client refusing the certificate must not end the test process
  if (!o.certFile.empty()) return std::make_unique<httplib::SSLServer>(o.certFile.c_str(), o.keyFile.c_str());
  const TempDir dir;
  const TestCert cert = MakeSelfSignedCert(dir.path(), {"localhost", "127.0.0.1"});
  return std::make_unique<httplib::SSLServer>(cert.certFile.c_str(), cert.keyFile.c_str());
}

}  // namespace

const char FakeNode::kBanner[] = R"({
  "name" : "node-1",
  "cluster_name" : "test-cluster",
  "cluster_uuid" : "abc",
  "version" : {"number" : "6.8.23", "build_flavor" : "default", "build_hash" : "4f67856",
               "build_snapshot" : false, "lucene_version" : "7.7.3"},
  "tagline" : "You Know, for Search"
})";

const char FakeNode::kNodesStats[] = R"({
  "cluster_name": "test-cluster",
  "nodes": {"n1": {"timestamp": 1700000000000, "name": "node-1",
                   "http": {"current_open": 3, "total_opened": 40},
                   "thread_pool": {"search": {"threads": 1, "queue": 2, "active": 0, "rejected": 0,
                                              "largest": 1, "completed": 9}}}}
})";

const char FakeNode::kClusterStats[] = R"({
  "timestamp": 1700000000000, "cluster_name": "test-cluster", "status": "green",
  "nodes": {"count": {"total": 1}, "versions": ["6.8.23"],
            "plugins": [{"name": "analysis-icu", "version": "6.8.23", "description": "ICU"},
                        {"name": "repository-s3", "version": "6.8.23", "description": "S3"}]}
})";

// What a secured node answers to a request without valid credentials.
const char kUnauthorized[] =
    R"({"error":{"root_cause":[{"type":"security_exception",)"
    R"("reason":"missing authentication credentials for REST request [/]"}],)"
    R"("type":"security_exception","reason":"missing authentication credentials for REST request [/]"},)"
    R"("status":401})";

std::string Recorded::Header(const std::string& lower_name) const {
  const auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

FakeNode::FakeNode(Options options) : options_(std::move(options)) {
  server_ = options_.tls ? NewTLSServer(options_) : std::make_unique<httplib::Server>();
  routes_["/"] = Answer{200, kBanner, {}};
  routes_["/_nodes/_local/stats"] = Answer{200, kNodesStats, {}};
  routes_["/_cluster/stats"] = Answer{200, kClusterStats, {}};
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(&req, &res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->set_keep_alive_timeout(1);
  server_->set_tcp_nodelay(true);
  if (options_.port > 0) {
    port_ = server_->bind_to_port(options_.host, options_.port) ? options_.port : 0;
  } else {
    port_ = server_->bind_to_any_port(options_.host);
  }
  if (port_ <= 0) {
    port_ = 0;
    return;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is lost on a server that has not started running yet.
  while (!server_->is_running()) std::this_thread::yield();
}

FakeNode::~FakeNode() {
  release_.close();
  arrivals_.close();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeNode::URL() const {
  const std::string host = options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
  return std::string(options_.tls ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
}

void FakeNode::Route(const std::string& path, Answer answer) {
  std::lock_guard<std::mutex> lk(mu_);
  routes_[path] = std::move(answer);
}

void FakeNode::Hang(const std::string& path) {
  std::lock_guard<std::mutex> lk(mu_);
  hanging_[path] = true;
}

void FakeNode::RequireAuth(const std::string& user, const std::string& password) {
  RequireAuthorization("Basic " + json::Base64(user + ":" + password));
}

void FakeNode::RequireAuthorization(const std::string& value) {
  std::lock_guard<std::mutex> lk(mu_);
  auth_ = value;
}

std::vector<Recorded> FakeNode::Requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_;
}

void FakeNode::Handle(const void* r, void* w) {
  const auto& req = *static_cast<const httplib::Request*>(r);
  auto& res = *static_cast<httplib::Response*>(w);
  Recorded rec{req.method, req.target, {}, req.remote_port};
  for (const auto& [k, v] : req.headers) rec.headers.emplace(Lower(k), v);
  Answer answer{404, R"({"error":"not found","status":404})", {}};
  bool hang = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    requests_.push_back(rec);
    if (!auth_.empty() && rec.Header("authorization") != auth_) {
      answer = Answer{401, kUnauthorized, {{"WWW-Authenticate", "Basic realm=\"security\" charset=\"UTF-8\""}}};
    } else if (auto it = routes_.find(req.path); it != routes_.end()) {
      answer = it->second;
      hang = hanging_.count(req.path) > 0;
    }
  }
  if (hang) {
    arrivals_.try_send(req.path);
    release_.recv();
  }
  res.status = answer.status;
  for (const auto& [k, v] : answer.headers) res.set_header(k, v);
  if (answer.stall_body) {
    res.set_chunked_content_provider("application/json", [this, body = answer.body](size_t, httplib::DataSink& sink) {
      sink.write(body.data(), 1);
      release_.recv();
      sink.done();
      return true;
    });
    return;
  }
  if (answer.truncate_at > 0) {
    const size_t cut = std::min(answer.truncate_at, answer.body.size());
    res.set_content_provider(answer.body.size(), "application/json",
                             [body = answer.body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < cut) sink.write(body.data() + offset, cut - offset);
                               return offset < cut;  // false drops the connection
                             });
    return;
  }
  if (answer.piece_delay.count() > 0) {
    const size_t piece = answer.piece_size > 0 ? answer.piece_size : 4096;
    res.set_content_provider(
        answer.body.size(), "application/json",
        [this, body = answer.body, piece, delay = answer.piece_delay](size_t offset, size_t, httplib::DataSink& sink) {
          // The pause ends early when the node goes away.
          const auto until = std::chrono::steady_clock::now() + delay;
          while (!release_.closed() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          if (release_.closed()) return false;
          return sink.write(body.data() + offset, std::min(piece, body.size() - offset));
        });
    return;
  }
  res.set_content(answer.body, "application/json");
}

}  // namespace lk::testing
