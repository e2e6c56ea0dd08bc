// The client's per-tick work: building the node-statistics path and query,
// one whole request on a kept-alive connection to a minimal local server
// (the server answers every request with the same JSON body), and the
// collector's poll: the request and the decoding of a recorded answer (7.13.1,
// 18 KB) and of the same grown to an Elasticsearch 8 node's size (283 KB).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "elastic/client.h"
#include "elastic/nodes_stats_service.h"
#include "elastic/nodestats/nodes_stats.h"
#include "fake-es/grow.h"
#include "fixture.h"
#include "elastic/uritemplates/uritemplates.h"

namespace lk::elastic {
namespace {

void BM_ExpandNodesStatsPath(benchmark::State& state) {
  const std::map<std::string, std::string> vars = {{"node_id", "_local"}};
  std::string out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(uritemplates::Expand("/_nodes/{node_id}/stats", vars, out));
  }
}
BENCHMARK(BM_ExpandNodesStatsPath);

void BM_NodesStatsBuildURL(benchmark::State& state) {
  std::shared_ptr<Client> client;
  NewSimpleClient({}, client);
  NodesStatsService svc(*client);
  svc.NodeId({"_local"});
  std::string path;
  Values params;
  for (auto _ : state) {
    benchmark::DoNotOptimize(svc.BuildURL(path, params));
  }
}
BENCHMARK(BM_NodesStatsBuildURL);

// Accepts one connection and answers each request on it.
class TinyServer {
 public:
  explicit TinyServer(std::string body = R"({"cluster_name":"bench","nodes":{}})") : body_(std::move(body)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TinyServer() {
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve() {
    const int fd = ::accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body_.size()) + "\r\n\r\n" + body_;
    std::string in;
    char buf[4096];
    while (true) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = in.find("\r\n\r\n")) != std::string::npos;) {
        in.erase(0, end + 4);
        for (size_t sent = 0; sent < answer.size();) {
          const ssize_t w = ::write(fd, answer.data() + sent, answer.size() - sent);
          if (w <= 0) break;
          sent += static_cast<size_t>(w);
        }
      }
    }
    ::close(fd);
  }

  const std::string body_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void BM_NodesStatsRequest(benchmark::State& state) {
  TinyServer server;
  {
    std::shared_ptr<Client> client;
    NewSimpleClient({SetURL({server.URL()})}, client);
    NodesStatsService svc(*client);
    svc.NodeId({"_local"});
    PerformRequestOptions opt;
    opt.method = "GET";
    svc.BuildURL(opt.path, opt.params);
    Response resp;
    for (auto _ : state) {
      if (client->PerformRequest(Context{}, opt, resp)) state.SkipWithError("request failed");
    }
  }  // the client closes its connection, which ends the server's loop
}
BENCHMARK(BM_NodesStatsRequest);

// The recorded 7.13.1 answer (Arg 0), or the same grown to 283 KB (Arg 1);
// empty when the shared fixtures are absent.
std::string Answer(int64_t large) {
  const std::string recorded = lk::bench::ReadFixture("es-nodestats/7.13.1.json");
  std::string grown;
  if (!large || recorded.empty()) return recorded;
  return fake_es::GrowStats(recorded, 283000, grown) ? std::string() : grown;
}

// The collector's poll with one service kept across polls: request, answer
// and decoding.
void BM_NodesStatsPoll(benchmark::State& state) {
  const std::string body = Answer(state.range(0));
  if (body.empty()) return state.SkipWithError("recorded answer not found (../shared/fixtures)");
  TinyServer server(body);
  {
    std::shared_ptr<Client> client;
    NewSimpleClient({SetURL({server.URL()})}, client);
    NodesStatsService svc(*client);
    svc.NodeId({"_local"});
    NodesStatsResponse out;
    for (auto _ : state) {
      if (svc.Do(Context{}, out)) state.SkipWithError("poll failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_NodesStatsPoll)->Arg(0)->Arg(1);

}  // namespace
}  // namespace lk::elastic
