// The soak run: the real agent for LK_SOAK_SECONDS (default 120) against an
// in-process node whose answer turns bad and good again every ten seconds,
// the fake API and a UDP sink. Its resident memory and open descriptors are
// read from /proc every five seconds and must stay flat after the warm-up.
#include <dirent.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "apiclient/fake_api.h"
#include "common.h"
#include "elastic/fake_node.h"
#include "support/process.h"
#include "support/testsupport.h"
#include "support/udp_sink.h"

namespace lk::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Growth allowed after the warm-up, the medians of the last third of the
// readings against the first third (about two thirds of the settled time
// apart). Private memory moves by a few pages as the allocator's free lists
// fill and the heap is trimmed once a minute (16 kB in the two-minute run as
// measured); 256 kB catches a leak of about 4 kB per poll in the default run
// and of about 150 bytes per poll in the hour-long one. The resident size
// also counts pages of the program and its libraries, which come in as paths
// first run. Descriptors come and go with the node's and the API's
// connections (the node closes idle ones after a second); a leak of one per
// failed poll would pass the spread within a minute.
constexpr long kAnonGrowthKB = 256;
constexpr long kRssGrowthKB = 512;
constexpr long kFdSpread = 3;

struct Reading {
  long seconds = 0;
  long rssKB = -1, anonKB = -1;
  long fds = -1;
};

long StatusField(const std::string& status, const std::string& name) {
  std::istringstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name + ":")) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

long CountFds(pid_t pid) {
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr) return -1;
  long n = 0;
  while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

Reading Read(pid_t pid, long seconds) {
  const std::string status = testing::ReadFile("/proc/" + std::to_string(pid) + "/status");
  return {seconds, StatusField(status, "VmRSS"), StatusField(status, "RssAnon"), CountFds(pid)};
}

// The median of `field` over `rs`.
long Median(std::vector<Reading> rs, long Reading::*field) {
  std::sort(rs.begin(), rs.end(), [&](const Reading& a, const Reading& b) { return a.*field < b.*field; });
  return rs[rs.size() / 2].*field;
}

TEST(SoakE2E, MemoryAndDescriptorsStayFlat) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's quarantine holds freed memory: resident sizes say nothing here";
#endif
  long seconds = 120;
  if (const char* s = std::getenv("LK_SOAK_SECONDS")) seconds = std::max(60L, std::strtol(s, nullptr, 10));
  const long warmUp = std::max(30L, seconds / 4);

  apiclient::testing::FakeApi api;
  ASSERT_FALSE(api.Start());
  testing::FakeNode node;
  ASSERT_TRUE(node.ok());
  const std::string stats = testing::ReadFile(StatsFile());
  ASSERT_FALSE(stats.empty());
  // The node's answer, ten seconds each, round and round.
  const std::vector<testing::Answer> answers = {
      {200, stats, {}},
      {500, R"({"error":"boom","status":500})", {}},
      {200, stats, {}},
      {200, stats, {}, false, stats.size() / 2},  // cut off halfway
      {200, stats, {}},
      {200, "\x01 not json", {}},
      {200, stats, {}},
      {200, stats, {}, false, 0, 300ms, stats.size() / 4 + 1},  // about a second
  };
  testing::UdpSink sink;
  testing::TempDir dir;
  testing::Process agent({LK_ES_METRICS_BINARY, "--host-id=7", "--api-token=e2e-token",
                          "--api-uri=" + api.BaseURL(), "--fetch-config=false", "--aggr-uri=" + sink.address(),
                          "--binding=127.0.0.1:" + std::to_string(node.port()), "--log-type=stderr",
                          "--run-dir=" + dir.path().string(), "--lock-dir=" + (dir / "locks")});
  ASSERT_TRUE(agent.WaitForErr("connected to Elasticsearch", 20s)) << agent.Err();

  std::vector<Reading> readings;
  size_t datagrams = 0;
  const auto start = Clock::now();
  for (long t = 0; t <= seconds; ++t) {
    std::this_thread::sleep_until(start + std::chrono::seconds(t));
    node.Route("/_nodes/_local/stats", answers[(t / 10) % answers.size()]);
    datagrams += sink.Drain().size();
    if (t % 5 != 0) continue;
    const Reading r = Read(agent.pid(), t);
    ASSERT_GT(r.anonKB, 0) << "the agent ended: " << agent.Err();
    std::cout << "soak t=" << t << "s VmRSS=" << r.rssKB << "kB RssAnon=" << r.anonKB << "kB fds=" << r.fds
              << std::endl;
    readings.push_back(r);
  }
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(20s), 0) << agent.Err();
  EXPECT_GT(datagrams, 0u);

  // After the warm-up: the last third against the first third.
  std::vector<Reading> settled;
  for (const Reading& r : readings) {
    if (r.seconds >= warmUp) settled.push_back(r);
  }
  ASSERT_GE(settled.size(), 6u);
  const size_t third = settled.size() / 3;
  const std::vector<Reading> early(settled.begin(), settled.begin() + third), late(settled.end() - third, settled.end());
  const long anonGrowth = Median(late, &Reading::anonKB) - Median(early, &Reading::anonKB);
  const long rssGrowth = Median(late, &Reading::rssKB) - Median(early, &Reading::rssKB);
  const auto [fewest, most] = std::minmax_element(settled.begin(), settled.end(),
                                                  [](const Reading& a, const Reading& b) { return a.fds < b.fds; });
  std::cout << "soak summary: RssAnon growth " << anonGrowth << " kB, VmRSS growth " << rssGrowth << " kB, fds "
            << fewest->fds << ".." << most->fds << std::endl;
  EXPECT_LE(anonGrowth, kAnonGrowthKB);
  EXPECT_LE(rssGrowth, kRssGrowthKB);
  EXPECT_LE(most->fds - fewest->fds, kFdSpread);
}

}  // namespace
}  // namespace lk::e2e
