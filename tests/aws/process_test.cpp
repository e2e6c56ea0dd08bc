/*
 * Runs real shell commands through RunShell and checks the error text, the captured output and the
 * fate of child processes after a time-out. The first test is a table of commands with their
 * results; the second follows one background process through /proc.
 */
#include "aws/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "support/testsupport.h"

namespace lk::aws {
namespace {

using namespace std::chrono_literals;

TEST(RunShell, OutputStatusAndLimits) {
  const struct {
    std::string command;
    std::string out, error;
    Duration limit = 10s;
  } cases[] = {
      {"printf '%s' \"$0\"; echo ' ok'", "sh ok\n", ""},  // through sh -c
      {"cat", "", ""},                                 // standard input is empty
      {"echo partial; exit 3", "", "exit status 3"},
      {"kill -9 $$", "", "killed by signal 9"},
      {"head -c 5000 /dev/zero", "", "output exceeds 4096 bytes"},
      {"echo early; exec sleep 30", "", "no answer within 300ms", 300ms},  // output closed late
      {"exec 1>&-; sleep 30", "", "no answer within 300ms", 300ms},        // exit late
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Cases that fail expect an empty `out`, so this value shows that RunShell clears it on errors
    // too.
    std::string out = "stale";
    const Error err = RunShell(c.command, c.limit, 4096, out);
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(out, c.out);
  }
}

TEST(RunShell, ATimeOutKillsWhatTheShellStarted) {
  lk::testing::TempDir dir;
  const std::string pidFile = dir / "pid";
  std::string out;
  // `wait` keeps the shell alive past the limit, while `$!` stores the id of the background sleep,
  // a process RunShell did not start itself.
  EXPECT_EQ(RunShell("sleep 30 & echo $! > " + pidFile + "; wait", 300ms, 4096, out).text(),
            "no answer within 300ms");
  std::ifstream in(pidFile);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid);
  // Killed: gone, or a zombie until its new parent reaps it.
  auto dead = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The state letter follows the command name in parentheses, so a zombie's line contains ") Z".
    return line.find(") Z") != std::string::npos;
  };
  // The kill takes effect asynchronously; this polls for up to 200 times 10ms, about 2 seconds.
  for (int i = 0; i < 200 && !dead(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(dead());
}

}  // namespace
}  // namespace lk::aws
