/*
 * Builds each log line and passes it to one replaceable output, standard error at start. The
 * output, the clock and the source-position switch live in a single shared object made on first
 * use. A line is formatted from the atomic clock and switch without the lock; the mutex is held
 * just for the output's write and for replacing the output, so a swap cannot fall in the middle of
 * a line.
 */
#include "log/linewriter.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>

// format.h: format_to needs its definitions here; clang names the instance
// that libfmt exports differently from GCC.
#include <fmt/format.h>

#include "log/logfile/fd.h"

namespace lk::log {
namespace {

class StderrSink : public Output {
 public:
  void Write(LogLevel, std::string_view line) override { logfile::WriteFull(2, line); }
};

struct LineWriter {
  std::mutex mu;
  std::unique_ptr<Output> out = StderrOutput();  // guarded by mu
  std::atomic<bool> source{false};
  // Atomic because WriteLine reads it before taking mu.
  std::atomic<Clock*> clock{&RealClock()};
};

// Never destroyed: threads may log while the process exits.
LineWriter& Writer() {
  static LineWriter* w = new LineWriter;
  return *w;
}

// Gives "main.cpp" for "src/main.cpp"; a path without a slash comes back whole.
std::string_view BaseName(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::unique_ptr<Output> StderrOutput() { return std::make_unique<StderrSink>(); }

std::unique_ptr<Output> SetOutput(std::unique_ptr<Output> out) {
  LineWriter& w = Writer();
  std::lock_guard<std::mutex> lk(w.mu);
  // After the swap the parameter holds the previous output. Taking the lock first waits for a line
  // still being written, so the caller may destroy what it gets back.
  w.out.swap(out);
  return out;
}

void SetClock(Clock& clock) { Writer().clock.store(&clock); }

Clock& LogClock() { return *Writer().clock.load(); }

void SetSourcePositions(bool on) { Writer().source.store(on, std::memory_order_relaxed); }

bool SourcePositions() { return Writer().source.load(std::memory_order_relaxed); }

void WriteLine(LogLevel level, std::string_view text, SourceLocation loc) {
  LineWriter& w = Writer();
  const std::time_t secs = std::chrono::floor<std::chrono::seconds>(w.clock.load()->Now())
                               .time_since_epoch()
                               .count();
  std::tm tm{};
  localtime_r(&secs, &tm);
  std::string line = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (w.source.load(std::memory_order_relaxed)) {
    fmt::format_to(std::back_inserter(line), "{}:{}: ", BaseName(loc.file_name()), loc.line());
  }
  line += text;
  // The empty test must come first, since back() on an empty view is undefined.
  if (text.empty() || text.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> lk(w.mu);
  w.out->Write(level, line);
}

}  // namespace lk::log
