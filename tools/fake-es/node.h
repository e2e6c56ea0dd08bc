// A fake Elasticsearch node for tests and the demo: it serves the banner
// (GET /), a recorded node-statistics answer (GET /_nodes/_local/stats and
// any /_nodes/_local/stats/<metrics> path), a small cluster-statistics
// answer with plugins (GET /_cluster/stats), a green one-node cluster health
// (GET /_cluster/health), optional basic auth, running
// totals that grow with time, and failures switched on at run time. As a
// node does, a connection serves any number of requests; an idle one closes
// after 5 seconds.
//
// Control endpoints, answered in every mode and without auth:
//   GET  /_fake/mode          -> {"mode":"<mode>"}
//   POST /_fake/mode?mode=M   -> {"mode":"M"}, or 400 for an unknown mode
//                                (send Content-Length: 0, e.g. curl -d '')
//
// Modes, for the Elasticsearch paths:
//   ok         normal answers
//   refuse     the request is read, then the connection is closed without
//              an answer
//   hang       no answer until the mode changes or the node stops, then the
//              connection is closed without an answer
//   500        status 500 with an Elasticsearch-style JSON error
//   malformed  the normal answer cut in half (truncated JSON)
//   empty      the statistics answer {"nodes":{}}; other paths as normal
//
// With a user set, every Elasticsearch path needs that user and password
// (basic auth); otherwise the answer is 401 with a WWW-Authenticate header
// and a JSON error body. Modes refuse and hang come before the auth check.
//
// All public functions are thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/clock.h"
#include "core/error.h"

namespace lk::fake_es {

enum class Mode { Ok, Refuse, Hang, Error500, Malformed, Empty };

// "ok", "refuse", "hang", "500", "malformed", "empty".
const char* ModeName(Mode mode);
bool ParseMode(std::string_view name, Mode& out);

struct NodeOptions {
  std::string stats;  // the recorded node-statistics answer, a JSON object
  std::string user;   // basic auth is on when not empty
  std::string password;
  bool advance = false;  // grow the running totals with time (advance.h)
  Mode mode = Mode::Ok;
  std::string version = "7.13.1";  // the banner's version.number
  Clock* clock = &RealClock();     // the time the totals grow by; must outlive the node
};

class FakeNode {
 public:
  // Checks the statistics answer (a JSON object) and reads the node's and
  // the cluster's names from it for the banner.
  static Error New(NodeOptions opts, std::unique_ptr<FakeNode>& out);
  ~FakeNode();  // stops serving
  FakeNode(const FakeNode&) = delete;
  FakeNode& operator=(const FakeNode&) = delete;

  // Binds `host`:`port` (0: a free port) and serves from threads of its own.
  // Sets `bound` to the port. Call once.
  Error Start(const std::string& host, int port, int& bound);
  // Stops accepting, ends hanging requests and closes idle connections;
  // returns when every serving thread has ended. Idempotent.
  void Stop();

  void SetMode(Mode mode);
  Mode mode() const;
  // Blocks until at least `n` requests are held by the hang mode.
  void WaitForHanging(size_t n);

  // Answer bodies as served in mode ok (tests compare against them).
  std::string Banner() const;
  std::string Stats() const;  // advanced by the time passed when advancing
  std::string ClusterStats() const;
  std::string ClusterHealth() const;

 private:
  class Server;
  explicit FakeNode(NodeOptions opts);
  // Holds the calling request while the mode is hang and no stop has begun.
  void Hang();

  NodeOptions opts_;
  TimePoint start_;
  std::string node_name_, cluster_name_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  Mode mode_;
  size_t hanging_ = 0;
  bool stopping_ = false;

  int stop_fd_ = -1;  // readable once Stop has begun; wakes idle connections
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

}  // namespace lk::fake_es
