// The thread snapshot: the process's threads as /proc/self/task shows them.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "prof/profilers.h"

namespace lk::prof {

namespace {

// One thread's line from its stat file: "tid\tname\tstate\tutime\tstime".
// The name sits in parentheses and may hold any byte but NUL, so the fields
// after it are found from the last ")".
std::string ThreadLine(const std::string& tid, const std::string& stat) {
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  std::istringstream rest(stat.substr(close + 1));
  std::vector<std::string> fields;  // from the state (third field) on
  for (std::string f; rest >> f && fields.size() < 13;) fields.push_back(f);
  if (fields.size() < 13) return {};
  // utime and stime are the 14th and 15th fields.
  return fmt::format("{}\t{}\t{}\t{}\t{}\n", tid, stat.substr(open + 1, close - open - 1), fields[0], fields[11],
                     fields[12]);
}

class ThreadsSnapshot : public Profiler {
 public:
  Error End(std::string& buf) override {
    std::vector<std::pair<long, std::string>> threads;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      const std::string tid = entry.path().filename().string();
      std::ifstream in(entry.path() / "stat");
      std::string stat;
      std::getline(in, stat);
      // A thread that ended while the folder was read leaves no line.
      if (std::string line = ThreadLine(tid, stat); !line.empty()) threads.emplace_back(std::stol(tid), line);
    }
    if (ec) return Error("reading /proc/self/task: " + ec.message());
    std::sort(threads.begin(), threads.end());
    buf.clear();
    fmt::format_to(std::back_inserter(buf),
                   "# threads of process {}: {}; CPU times in clock ticks of 1/{} s\ntid\tname\tstate\tutime\tstime\n",
                   ::getpid(), threads.size(), ::sysconf(_SC_CLK_TCK));
    for (const auto& t : threads) buf += t.second;
    return {};
  }
};

}  // namespace

std::unique_ptr<Profiler> NewThreadsSnapshot() { return std::make_unique<ThreadsSnapshot>(); }

}  // namespace lk::prof
