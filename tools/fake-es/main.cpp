// lk-fake-es: a fake Elasticsearch node that serves a recorded node-statistics
// answer (see node.h for the paths, the modes and the control endpoint).
//
//   lk-fake-es --stats=FILE [--listen=HOST:PORT] [--user=U --password=P]
//              [--advance] [--mode=MODE] [--es-version=X.Y.Z] [--grow-to=BYTES]
//
// --grow-to serves the answer grown to about BYTES as an Elasticsearch 8
// node with many ingest pipelines and transport actions sends it (grow.h).
//
// The first line on standard output is "listening on HOST:PORT" (the chosen
// port when PORT is 0). SIGINT and SIGTERM stop it with status 0; bad
// arguments end it with status 2.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "fake-es/grow.h"
#include "fake-es/node.h"

namespace {

constexpr char kUsage[] =
    "usage: lk-fake-es --stats=FILE [--listen=HOST:PORT] [--user=USER --password=PASSWORD]\n"
    "                  [--advance] [--mode=ok|refuse|hang|500|malformed|empty] [--es-version=X.Y.Z]\n"
    "                  [--grow-to=BYTES]\n";

bool ReadWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return !in.bad();
}

[[noreturn]] void Fail(const std::string& text) {
  std::fprintf(stderr, "lk-fake-es: %s\n%s", text.c_str(), kUsage);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lk::fake_es;
  NodeOptions opts;
  std::string listen = "127.0.0.1:9200", stats_path;
  size_t grow_to = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const size_t eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    const std::string value(eq == std::string_view::npos ? std::string_view() : arg.substr(eq + 1));
    if (name == "--stats") {
      stats_path = value;
    } else if (name == "--listen") {
      listen = value;
    } else if (name == "--user") {
      opts.user = value;
    } else if (name == "--password") {
      opts.password = value;
    } else if (arg == "--advance") {
      opts.advance = true;
    } else if (name == "--mode") {
      if (!ParseMode(value, opts.mode)) Fail("unknown mode " + value);
    } else if (name == "--es-version") {
      opts.version = value;
    } else if (name == "--grow-to") {
      char* end = nullptr;
      grow_to = std::strtoull(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0') Fail("bad size in --grow-to=" + value);
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      Fail("unknown argument " + std::string(arg));
    }
  }
  if (stats_path.empty()) Fail("--stats is required");
  if (opts.user.empty() != opts.password.empty()) Fail("--user and --password go together");
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos) Fail("--listen needs HOST:PORT");
  const std::string host = listen.substr(0, colon);
  char* end = nullptr;
  const long port = std::strtol(listen.c_str() + colon + 1, &end, 10);
  if (colon + 1 == listen.size() || *end != '\0' || port < 0 || port > 65535) Fail("bad port in " + listen);

  if (!ReadWholeFile(stats_path, opts.stats)) Fail("cannot read " + stats_path);
  if (grow_to > 0) {
    std::string grown;
    if (lk::Error err = GrowStats(opts.stats, grow_to, grown)) Fail(stats_path + ": " + err.text());
    opts.stats = std::move(grown);
  }

  // Signals are taken by sigwait below; threads started from here inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::unique_ptr<FakeNode> node;
  if (lk::Error err = FakeNode::New(std::move(opts), node)) Fail(err.text());
  int bound = 0;
  if (lk::Error err = node->Start(host, static_cast<int>(port), bound)) Fail(err.text());
  std::printf("listening on %s:%d\n", host.c_str(), bound);
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  node->Stop();
  return 0;
}
