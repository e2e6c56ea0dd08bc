// The real agent binary over bad start-up input: each case ends with its
// line and status, at once, never with a hang or a crash.
#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include "elastic/fake_node.h"
#include "support/process.h"

namespace lk::e2e {
namespace {

using namespace std::chrono_literals;
using testing::Process;

class StartUpE2E : public ::testing::Test {
 protected:
  // The agent without a hosted API, logging to standard error, its lock in
  // the test's folder unless the case names another.
  std::vector<std::string> Argv(const std::vector<std::string>& extra) const {
    std::vector<std::string> argv = {LK_ES_METRICS_BINARY, "--host-id=7", "--api-token=e2e", "--dry-run",
                                     "--fetch-config=false", "--log-type=stderr",
                                     "--run-dir=" + dir_.path().string(), "--lock-dir=" + (dir_ / "locks")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  testing::TempDir dir_;
};

TEST_F(StartUpE2E, BadInputEndsWithItsLineAndStatus) {
  testing::WriteFile(dir_ / "bad.conf", "{\"log-level\": ");
  testing::WriteFile(dir_ / "refused.conf", "{\"log-max-size\": 1000000}");
  testing::WriteFile(dir_ / "file", "");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
  } cases[] = {
      {{"--no-such"}, 1, "[FATAL] pid[%] flag provided but not defined: -no-such\n"},
      {{"--host-id=0", "--api-token="}, 1, "host-id flag required.\n"},
      {{"--api-token="}, 3, "api-token flag required.\n"},
      // Nothing listens on port 1: the configuration cannot be fetched.
      {{"--fetch-config=true", "--api-uri=http://127.0.0.1:1/api"}, 7,
       "failed to get config from the API: Get \"http://127.0.0.1:1/api/v2/hosts/7/agents/lk-es-metrics/config\": "
       "dial tcp 127.0.0.1:1: connect: connection refused\n"},
      {{"--host-id=x"}, 1, "invalid value \"x\" for flag -host-id: parse error\n"},
      {{"--config-file=" + (dir_ / "missing.conf")}, 1,
       "open " + (dir_ / "missing.conf") + ": no such file or directory\n"},
      {{"--config-file=" + (dir_ / "bad.conf")}, 1, "configuration file " + (dir_ / "bad.conf") + ": "},
      {{"--config-file=" + (dir_ / "refused.conf")}, 1,
       "configuration file " + (dir_ / "refused.conf") + ": invalid value \"1e+06\" for -log-max-size: parse error\n"},
      {{"--lock-dir=" + (dir_ / "file") + "/locks"}, 1,
       "error creating locking directory (" + (dir_ / "file") + "/locks): mkdir " + (dir_ / "file") +
           ": not a directory\n"},
      {{"--tags-sync-mode=replace"}, 1, "Illegal value for --tags-sync-mode: \"replace\"\n"},
      {{"--binding=ns@(127.0.0.1:9200)"}, 1, "invalid binding namespace ns@(127.0.0.1:9200)\n"},
      {{"--query-comment-pattern=("}, 1, "Invalid query-comment-pattern regexp \"(\" : "},
      {{"--strip-columns-regexp-select=a)"}, 1, "Invalid strip-columns-regexp-select regexp \"a)\" : "},
      {{"--query-blacklist-pattern=[z-a]"}, 1, "Invalid blacklist pattern: "},
      {{"--proxy-uri=ftp://proxy.local"}, 4, "bad proxy: unknown scheme ftp\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    Process agent(Argv(c.args));
    EXPECT_EQ(agent.Wait(10s), c.status);
    std::string want = c.err;
    std::string err = agent.Err();
    if (const size_t at = want.find("pid[%]"); at != std::string::npos) {
      want.replace(at, 6, "pid[" + std::to_string(agent.pid()) + "]");
    }
    EXPECT_NE(err.find(want), std::string::npos) << err;
  }
}

// A second instance for the same host and lock folder stops with status 5;
// under a supervisor no lock is taken and both run. The running ones watch
// a node on the binding's port (without one they would end with status 2).
TEST_F(StartUpE2E, OneInstancePerHostUnlessSupervised) {
  testing::FakeNode node;
  ASSERT_TRUE(node.ok());
  const auto Argv = [&](std::vector<std::string> extra) {
    extra.push_back("--binding=127.0.0.1:" + std::to_string(node.port()));
    return this->Argv(extra);
  };
  Process first(Argv({}));
  ASSERT_TRUE(first.WaitForErr("starting (binding", 10s)) << first.Err();

  Process second(Argv({}));
  EXPECT_EQ(second.Wait(10s), 5);
  EXPECT_EQ(second.Err(), "another instance appears to be running\n");

  Process other(Argv({"--host-id=8"}));
  EXPECT_TRUE(other.WaitForErr("on host 8 starting", 10s)) << other.Err();

  Process supervised(Argv({"--log-level=6"}), {"__LK_SUPERVISOR=1"});
  EXPECT_TRUE(supervised.WaitForErr("starting (binding", 10s)) << supervised.Err();
  EXPECT_NE(supervised.Err().find("[DEBUG] pid[" + std::to_string(supervised.pid()) + "] IsSupervisorChild true\n"),
            std::string::npos)
      << supervised.Err();

  for (Process* p : {&first, &other, &supervised}) {
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(20s), 0) << p->Err();
  }
}

}  // namespace
}  // namespace lk::e2e
