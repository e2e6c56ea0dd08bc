/*
 * Keeps the threshold, adds tags to lines on their way to the line writer, and ends the process
 * after a last write. The Source level is split in two: a flag in the line writer and a stored
 * threshold of Debug.
 */
#include "log/log.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

namespace lk::log {
namespace {

constexpr Duration kFatalGrace = std::chrono::seconds(5);

std::mutex level_mu;  // serialises SetLevel

}  // namespace

void SetLevel(LogLevel level) {
  const int v = std::clamp(static_cast<int>(level), static_cast<int>(LogLevel::Disabled),
                           static_cast<int>(LogLevel::Source));
  // The flag and the threshold are two separate stores; the lock stops two callers from leaving
  // one's flag with the other's threshold.
  std::lock_guard<std::mutex> lk(level_mu);
  const bool source = v == static_cast<int>(LogLevel::Source);
  SetSourcePositions(source);
  detail::current_level.store(source ? static_cast<int>(LogLevel::Debug) : v,
                              std::memory_order_relaxed);
}

LogLevel Level() {
  return static_cast<LogLevel>(detail::current_level.load(std::memory_order_relaxed));
}

void ExitAfter(int status, const std::function<void()>& write) {
  try {
    // Detached, so that nothing waits for the watchdog: when the write returns first, _exit ends
    // the process and this thread with it.
    std::thread([status] {
      Sleep(LogClock(), kFatalGrace);
      ::_exit(status);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: write without the watchdog.
  }
  write();
  ::_exit(status);
}

namespace detail {

void Emit(LogLevel level, std::string_view text, SourceLocation loc) {
  const std::string tag = String(level);
  // Tests the current level, not the line's own: a warning reads "[WARN] pid[7] text" at Info but
  // "[WARN] text" at Warn.
  const std::string line = Enabled(LogLevel::Info)
                               ? fmt::format("[{}] pid[{}] {}", tag, ::getpid(), text)
                               : fmt::format("[{}] {}", tag, text);
  WriteLine(level, line, loc);
}

}  // namespace detail
}  // namespace lk::log
