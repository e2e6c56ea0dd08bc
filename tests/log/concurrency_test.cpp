/*
 * Stress test for the process-wide log. Worker threads print numbered lines into a size-limited
 * file while another thread flips the level, then the main thread joins them all, puts the saved
 * output back and reads each file in the directory. A set of (worker, line) pairs shows lost and
 * repeated lines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/linewriter.h"
#include "log/log.h"
#include "support/testsupport.h"

namespace lk::log {
namespace {

// Several threads log into a rotating file while another switches source
// positions on and off: every line arrives whole, exactly once, in one file.
TEST(ConcurrentLogging, LinesStayWhole) {
  lk::testing::TempDir dir;
  auto saved = SetOutput(StderrOutput());
  SetLevel(LogLevel::Info);
  // Returns an Error that tests false on success. The check below needs all 800 lines, so
  // MaxBackups = 0 must not drop old files.
  ASSERT_FALSE(UseLogfile(dir / "agent.log", {.MaxSize = 4000, .MaxBackups = 0}));

  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  const std::string filler(60, 'x');
  std::atomic<bool> done{false};
  std::thread switcher([&] {
    while (!done.load()) {
      SetLevel(LogLevel::Source);
      SetLevel(LogLevel::Info);
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) Printf("worker {} line {} {}", t, i, filler);
    });
  }
  for (auto& w : workers) w.join();
  // Set only after the workers are joined, so level changes go on throughout their run.
  done = true;
  switcher.join();
  SetOutput(std::move(saved));
  SetLevel(LogLevel::Info);

  const std::regex line_re(
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d (concurrency_test\\.cpp:\\d+: )?"
      "\\[INFO\\] pid\\[\\d+\\] worker (\\d+) line (\\d+) x{60}");
  std::set<std::pair<int, int>> seen;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
    const std::string content = lk::testing::ReadFile(entry.path());
    ASSERT_TRUE(content.empty() || content.back() == '\n') << entry.path();
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, line_re)) << line;
      // Group 1 is the optional source position; emplace reports false for a pair already seen.
      EXPECT_TRUE(seen.emplace(std::stoi(m[2]), std::stoi(m[3])).second) << line;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
  EXPECT_GT(files, 1);  // rotation happened while threads were logging
}

}  // namespace
}  // namespace lk::log
