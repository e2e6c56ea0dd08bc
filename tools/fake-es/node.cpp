/*
 * Plays an Elasticsearch node over HTTP, answering from one recorded text and injecting failures
 * by mode. A FakeNode is made by New, which checks the text; Start then binds and runs the accept
 * loop on its own thread, and Stop ends it for good. Every Elasticsearch route goes through Admit
 * before Answer, and connections are served by the loop in process_and_close_socket. Handlers on
 * several threads share the mode, the stop flag and the count of hanging requests under mu_, with
 * cv_ for the waits; an eventfd wakes the connections that are waiting in poll.
 */
#include "fake-es/node.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <simdjson.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <vector>

#include "core/ip_text.h"
#include "core/json/writer.h"
#include "fake-es/advance.h"

namespace lk::fake_es {
namespace {

constexpr char kJson[] = "application/json; charset=UTF-8";
constexpr char kClusterUuid[] = "fAkE-cLuStEr-UuId-0001";
constexpr char kAuthenticate[] = "Basic realm=\"security\" charset=\"UTF-8\"";
constexpr int kIoTimeoutMs = 5000;

// Set by a handler that wants its connection closed without an answer: the
// connection's stream then refuses every write, so nothing goes out.
thread_local bool drop_connection = false;

std::string DecodeBase64(std::string_view in) {
  if (in.empty() || in.size() % 4 != 0) return "";
  std::string out(in.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return "";
  // Each 4 input characters give 3 bytes, padding included: for "YWI=" the decoder returns 3, and
  // taking off one '=' leaves the 2 bytes "ab".
  size_t len = static_cast<size_t>(n);
  for (size_t i = in.size(); i > 0 && in[i - 1] == '='; --i) --len;  // the decoder counts padding as bytes
  out.resize(len);
  return out;
}

// {"error":{"root_cause":[{<cause>}],<cause>},"status":N}, where the cause
// is a type, a reason and, when given, the WWW-Authenticate header.
std::string ErrorBody(int status, std::string_view type, std::string_view reason, bool with_header) {
  json::Writer w({.escape_html = false, .indent = ""});
  // Run twice, because the same members appear in "root_cause" and again in "error" itself.
  auto cause = [&] {
    w.Key("type").String(type);
    w.Key("reason").String(reason);
    if (with_header) w.Key("header").BeginObject().Key("WWW-Authenticate").String(kAuthenticate).EndObject();
  };
  w.BeginObject().Key("error").BeginObject();
  w.Key("root_cause").BeginArray().BeginObject();
  cause();
  w.EndObject().EndArray();
  cause();
  w.EndObject();
  w.Key("status").Int(status);
  w.EndObject();
  return w.str();
}

// Waits until `fd` is ready for `events` or `stop_fd` turns readable.
// True only when `fd` is ready and no stop has begun.
bool WaitFor(int fd, short events, int stop_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
  int rc;
  do {
    rc = ::poll(fds, 2, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  // A time-out gives rc 0 and so false. An error or hang-up on `fd` also sets revents and counts
  // as ready, leaving the next recv or send to report it. The stop event is never read back, so
  // once signalled it fails every later wait too.
  return rc > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

std::string Address(const sockaddr_storage& addr, int& port) {
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    port = ntohs(a->sin_port);
    return IPText(reinterpret_cast<const uint8_t*>(&a->sin_addr), 4);
  }
  if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    port = ntohs(a->sin6_port);
    return IPText(a->sin6_addr.s6_addr, 16);
  }
  return "";
}

// One accepted connection, read and written with time-outs; a stop makes
// every wait give up.
class ConnStream final : public httplib::Stream {
 public:
  // The stream only borrows both descriptors; process_and_close_socket closes the socket.
  ConnStream(int sock, int stop_fd) : sock_(sock), stop_fd_(stop_fd) {}

  bool is_readable() const override { return WaitFor(sock_, POLLIN, stop_fd_, kIoTimeoutMs); }
  bool is_writable() const override { return WaitFor(sock_, POLLOUT, stop_fd_, kIoTimeoutMs); }

  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    ssize_t n;
    do {
      n = ::recv(sock_, ptr, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    // httplib still tries to write a response after the handler returns; refusing it here is what
    // keeps a dropped connection silent.
    if (drop_connection || !is_writable()) return -1;
    ssize_t n;
    do {
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE,
      // which by default would end the process. Fewer bytes than `size` may be sent; the count
      // tells the caller.
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = Address(addr, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) ip = Address(addr, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  int sock_;
  int stop_fd_;
};

}  // namespace

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::Ok:
      return "ok";
    case Mode::Refuse:
      return "refuse";
    case Mode::Hang:
      return "hang";
    case Mode::Error500:
      return "500";
    case Mode::Malformed:
      return "malformed";
    case Mode::Empty:
      return "empty";
  }
  return "?";
}

bool ParseMode(std::string_view name, Mode& out) {
  // Matching against ModeName keeps parsing and printing in step; a new mode has to be added to
  // this list as well as to the switch above. `out` is untouched when no name matches.
  for (Mode m : {Mode::Ok, Mode::Refuse, Mode::Hang, Mode::Error500, Mode::Malformed, Mode::Empty}) {
    if (name == ModeName(m)) {
      out = m;
      return true;
    }
  }
  return false;
}

// The HTTP server with the node's routes. Each connection is served by our
// own loop so that a handler can close it without an answer.
class FakeNode::Server final : public httplib::Server {
 public:
  // The handlers capture this object and reach the node through a reference, so the node has to
  // outlive the server.
  explicit Server(FakeNode& node) : node_(node) {
    // As a node does, a connection serves any number of requests (the
    // library's default closes it after five); an idle one still closes
    // after the library's keep-alive time-out.
    set_keep_alive_max_count(std::numeric_limits<size_t>::max());
    Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      if (Admit(req, res)) Answer(res, node_.Banner());
    });
    // Takes metric suffixes such as /_nodes/_local/stats/jvm but ignores them: the suffix does not
    // change the body.
    Get(R"(/_nodes/_local/stats(/.*)?)", [this](const httplib::Request& req, httplib::Response& res) {
      if (Admit(req, res)) Answer(res, node_.mode() == Mode::Empty ? R"({"nodes":{}})" : node_.Stats());
    });
    Get("/_cluster/stats", [this](const httplib::Request& req, httplib::Response& res) {
      if (Admit(req, res)) Answer(res, node_.ClusterStats());
    });
    Get("/_cluster/health", [this](const httplib::Request& req, httplib::Response& res) {
      if (Admit(req, res)) Answer(res, node_.ClusterHealth());
    });
    // The mode routes skip Admit, so that a node in refuse or hang mode can still be switched
    // back.
    Get("/_fake/mode", [this](const httplib::Request&, httplib::Response& res) { ModeAnswer(res); });
    Post("/_fake/mode", [this](const httplib::Request& req, httplib::Response& res) {
      Mode m;
      if (!ParseMode(req.get_param_value("mode"), m)) {
        res.status = 400;
        res.set_content(ErrorBody(400, "illegal_argument_exception",
                                  "unknown mode [" + req.get_param_value("mode") + "]", false),
                        kJson);
        return;
      }
      node_.SetMode(m);
      ModeAnswer(res);
    });
  }

 private:
  // The checks ahead of every Elasticsearch path; false when they settled
  // the answer.
  bool Admit(const httplib::Request& req, httplib::Response& res) {
    // Refuse and hang come before the credentials, the 500 after them, so a request with wrong
    // credentials gets 401 even in mode 500. The mode is read afresh under the lock at each step,
    // so a switch in between can show within one request.
    switch (node_.mode()) {
      case Mode::Refuse:
        drop_connection = true;
        return false;
      case Mode::Hang:
        // Blocks this worker thread until the mode changes or the node stops; the request is
        // dropped either way, not answered late.
        node_.Hang();
        drop_connection = true;
        return false;
      default:
        break;
    }
    if (!Authorized(req, res)) return false;
    if (node_.mode() == Mode::Error500) {
      res.status = 500;
      res.set_content(ErrorBody(500, "fake_failure_exception", "failure injected by the fake node", false), kJson);
      return false;
    }
    return true;
  }

  bool Authorized(const httplib::Request& req, httplib::Response& res) {
    if (node_.opts_.user.empty()) return true;
    const std::string got = req.get_header_value("Authorization");
    // The whole header value is compared with the one httplib would build; the decoding below
    // serves only to put the user's name in the 401 text.
    if (got == httplib::make_basic_authentication_header(node_.opts_.user, node_.opts_.password).second) return true;
    std::string reason = "missing authentication credentials for REST request [" + req.path + "]";
    if (got.starts_with("Basic ")) {
      const std::string pair = DecodeBase64(std::string_view(got).substr(6));
      reason = "unable to authenticate user [" + pair.substr(0, pair.find(':')) + "] for REST request [" +
               req.path + "]";
    }
    res.status = 401;
    res.set_header("WWW-Authenticate", kAuthenticate);
    res.set_content(ErrorBody(401, "security_exception", reason, true), kJson);
    return false;
  }

  void Answer(httplib::Response& res, std::string body) {
    // Cutting the body in half leaves its objects unclosed, yet it goes out as a normal 200
    // response, so the client meets the damage only when it parses the body.
    if (node_.mode() == Mode::Malformed) body.resize(body.size() / 2);
    res.set_content(body, kJson);
  }

  void ModeAnswer(httplib::Response& res) {
    json::Writer w;
    w.BeginObject().Key("mode").String(ModeName(node_.mode())).EndObject();
    res.set_content(w.str(), kJson);
  }

  bool process_and_close_socket(socket_t sock) override {
    {
      ConnStream strm(sock, node_.stop_fd_);
      for (size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!WaitFor(sock, POLLIN, node_.stop_fd_, static_cast<int>(keep_alive_timeout_sec_ * 1000))) break;
        // process_request runs the handler on this thread, which is what lets a thread-local flag
        // reach both the stream and this loop. It is cleared for each request because worker
        // threads are reused.
        drop_connection = false;
        bool closed = false;
        const bool ok = process_request(strm, left == 1, closed, nullptr);
        if (!ok || closed || drop_connection) break;
      }
    }
    drop_connection = false;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
  }

  FakeNode& node_;
};

Error FakeNode::New(NodeOptions opts, std::unique_ptr<FakeNode>& out) {
  // Has to live as long as `root`, `nodes` and `s`, which point into the parser's memory; that
  // also keeps them valid after `opts` is moved away.
  simdjson::dom::parser parser;
  simdjson::dom::object root;
  if (auto err = parser.parse(opts.stats).get(root)) {
    return Error(std::string("node statistics: ") + simdjson::error_message(err));
  }
  std::string checked;
  // A trial run with 0 seconds goes through the same walk as Stats, so text that it cannot copy
  // fails here and not in a handler.
  if (Error err = Advance(opts.stats, 0, checked)) return Error::Wrap("node statistics", err);
  std::unique_ptr<FakeNode> node(new FakeNode(std::move(opts)));
  node->cluster_name_ = "elasticsearch";
  node->node_name_ = "fake-es";
  std::string_view s;
  if (!root["cluster_name"].get(s)) node->cluster_name_ = s;
  simdjson::dom::object nodes;
  if (!root["nodes"].get(nodes)) {
    for (auto [id, n] : nodes) {
      if (!n["name"].get(s)) node->node_name_ = s;
      break;
    }
  }
  node->stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (node->stop_fd_ < 0) return Error("eventfd: " + std::string(std::strerror(errno)));
  out = std::move(node);
  return Error();
}

// start_ is the zero point from which Stats measures growth. `opts` has been moved from here, so
// the other members read opts_.
FakeNode::FakeNode(NodeOptions opts) : opts_(std::move(opts)), start_(opts_.clock->Now()), mode_(opts_.mode) {}

FakeNode::~FakeNode() {
  Stop();
  // Closed only after Stop has joined the accept thread, because open connections poll this
  // descriptor.
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

Error FakeNode::Start(const std::string& host, int port, int& bound) {
  server_ = std::make_unique<Server>(*this);
  if (port == 0) {
    bound = server_->bind_to_any_port(host);
    if (bound <= 0) return Error("cannot listen on " + host + ":0");
  } else {
    if (!server_->bind_to_port(host, port)) return Error("cannot listen on " + host + ":" + std::to_string(port));
    bound = port;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Stop works only once the accept loop runs.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Error();
}

void FakeNode::Stop() {
  {
    std::lock_guard lock(mu_);
    // Later calls return at once, possibly while the first is still joining. The flag is never
    // cleared, so a stopped node stays stopped.
    if (stopping_) return;
    stopping_ = true;
  }
  // The lock is released by now, since handlers need mu_ to finish. Hanging handlers and polling
  // connections have to be woken before the join, which waits for httplib's workers to end.
  cv_.notify_all();
  const uint64_t one = 1;
  if (stop_fd_ >= 0) (void)!::write(stop_fd_, &one, sizeof one);
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeNode::SetMode(Mode mode) {
  {
    std::lock_guard lock(mu_);
    mode_ = mode;
  }
  cv_.notify_all();
}

Mode FakeNode::mode() const {
  std::lock_guard lock(mu_);
  return mode_;
}

void FakeNode::Hang() {
  std::unique_lock lock(mu_);
  ++hanging_;
  cv_.notify_all();
  cv_.wait(lock, [this] { return mode_ != Mode::Hang || stopping_; });
  --hanging_;
}

void FakeNode::WaitForHanging(size_t n) {
  std::unique_lock lock(mu_);
  // Counts requests hanging at this moment, not those that ever hung. There is no time-out, and a
  // stop does not end the wait.
  cv_.wait(lock, [&] { return hanging_ >= n; });
}

std::string FakeNode::Banner() const {
  json::Writer w({.escape_html = false, .indent = ""});
  w.BeginObject();
  w.Key("name").String(node_name_);
  w.Key("cluster_name").String(cluster_name_);
  w.Key("cluster_uuid").String(kClusterUuid);
  w.Key("version").BeginObject();
  w.Key("number").String(opts_.version);
  w.Key("build_flavor").String("default");
  w.Key("build_type").String("tar");
  w.Key("build_hash").String("0000000000000000000000000000000000000000");
  w.Key("build_snapshot").Bool(false);
  w.EndObject();
  w.Key("tagline").String("You Know, for Search");
  w.EndObject();
  return w.str();
}

std::string FakeNode::Stats() const {
  if (!opts_.advance) return opts_.stats;
  // Whole seconds since the node was made, rounded down: after 2.9 seconds "timestamp" has grown
  // by 2000. Each call starts from the recorded text, so growth does not pile up from call to
  // call.
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(opts_.clock->Now() - start_).count();
  std::string out;
  if (Advance(opts_.stats, seconds, out)) return opts_.stats;  // checked in New; cannot fail
  return out;
}

std::string FakeNode::ClusterHealth() const {
  json::Writer w({.escape_html = false, .indent = ""});
  w.BeginObject();
  w.Key("cluster_name").String(cluster_name_);
  w.Key("status").String("green");
  w.Key("timed_out").Bool(false);
  // The figures are fixed and describe one node without shards; only the cluster name can come
  // from the recording.
  for (const char* count : {"number_of_nodes", "number_of_data_nodes"}) w.Key(count).Int(1);
  for (const char* count : {"active_primary_shards", "active_shards", "relocating_shards", "initializing_shards",
                            "unassigned_shards", "delayed_unassigned_shards", "number_of_pending_tasks",
                            "number_of_in_flight_fetch", "task_max_waiting_in_queue_millis"}) {
    w.Key(count).Int(0);
  }
  w.Key("active_shards_percent_as_number").Float(100);
  w.EndObject();
  return w.str();
}

std::string FakeNode::ClusterStats() const {
  json::Writer w({.escape_html = false, .indent = ""});
  w.BeginObject();
  w.Key("_nodes").BeginObject().Key("total").Int(1).Key("successful").Int(1).Key("failed").Int(0).EndObject();
  w.Key("cluster_name").String(cluster_name_);
  w.Key("cluster_uuid").String(kClusterUuid);
  // Taken from the clock directly, so it moves even when `advance` is off.
  w.Key("timestamp").Int(std::chrono::duration_cast<std::chrono::milliseconds>(
                             opts_.clock->Now().time_since_epoch()).count());
  w.Key("status").String("green");
  w.Key("indices").BeginObject().Key("count").Int(0).EndObject();
  w.Key("nodes").BeginObject();
  w.Key("count").BeginObject().Key("total").Int(1).EndObject();
  w.Key("versions").BeginArray().String(opts_.version).EndArray();
  w.Key("plugins").BeginArray();
  const struct {
    const char* name;
    const char* description;
    const char* classname;
  } plugins[] = {
      {"analysis-icu", "The ICU Analysis plugin integrates the Lucene ICU module into Elasticsearch.",
       "org.elasticsearch.plugin.analysis.icu.AnalysisICUPlugin"},
      {"repository-s3", "The S3 repository plugin adds S3 repositories",
       "org.elasticsearch.repositories.s3.S3RepositoryPlugin"},
  };
  for (const auto& p : plugins) {
    w.BeginObject();
    w.Key("name").String(p.name);
    w.Key("version").String(opts_.version);
    w.Key("elasticsearch_version").String(opts_.version);
    w.Key("java_version").String("1.8");
    w.Key("description").String(p.description);
    w.Key("classname").String(p.classname);
    w.Key("extended_plugins").BeginArray().EndArray();
    w.Key("has_native_controller").Bool(false);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.EndObject();
  return w.str();
}

}  // namespace lk::fake_es
