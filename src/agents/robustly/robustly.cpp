/*
 * Runs a body in a retry loop and decides after each exception whether to go on. The time since
 * the previous exception becomes a rate, the rate feeds a moving average, and the average drives a
 * small state: above the limit or not, and since when. Giving up ends the process, or throws
 * GaveUp when the test switch is on.
 */
#include "agents/robustly/robustly.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <memory>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "agents/robustly/average.h"
#include "agents/robustly/panic.h"
#include "core/stack.h"
#include "core/text.h"
#include "log/log.h"

namespace lk::robustly {
namespace {

constexpr int kGiveUpStatus = 2;

std::atomic<bool> throwOnGiveUp{false};

void WriteStderr(std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(2, s.data(), s.size());
    // An error ends the output quietly, as there is nowhere left to report it.
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Like a standard line logger: local date and time, the text, a newline.
std::function<void(const std::string&)> StderrLogger(Clock& clock) {
  return [&clock](const std::string& text) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(clock.Now());
    std::string line = fmt::format("{:%Y/%m/%d %H:%M:%S} ", fmt::localtime(std::chrono::system_clock::to_time_t(
                                                               std::chrono::system_clock::time_point(secs))));
    line += text;
    if (line.back() != '\n') line += '\n';
    WriteStderr(line);
  };
}

RunOptions Effective(const std::optional<RunOptions>& options, Clock& clock) {
  RunOptions o = options.value_or(RunOptions{});
  if (o.RateLimit == 0) o.RateLimit = 1;
  if (o.Timeout == Duration::zero()) o.Timeout = std::chrono::seconds(1);
  if (!o.Logger) o.Logger = StderrLogger(clock);
  return o;
}

[[noreturn]] void GiveUp(const std::string& text) {
  if (throwOnGiveUp.load()) throw GaveUp(text);
  const std::string stack = Stack();
  log::ExitAfter(kGiveUpStatus, [&] { WriteStderr(text + "\n" + stack); });
}

}  // namespace

int Run(const std::function<void()>& body, const std::optional<RunOptions>& options, Clock& clock) {
  const RunOptions o = Effective(options, clock);
  // With the default one-second time-out the decay is 2 / (1 + 1) = 1, so after ten warm-up values
  // the average is simply the latest rate.
  const std::unique_ptr<Average> average = AverageFor(o.Timeout);
  int count = 0;
  TimePoint last = clock.Now();
  bool belowLimit = true;
  bool withinTimeout = true;
  TimePoint exceededSince{};
  for (;;) {
    std::exception_ptr caught;
    try {
      body();
      return count;
    } catch (...) {
      caught = std::current_exception();
    }
    ++count;
    const TimePoint now = clock.Now();
    const double secs = std::chrono::duration<double>(now - last).count();
    // A zero gap would divide by zero, and a clock set back would give a negative rate.
    if (secs > 0) {
      average->Add(1 / secs);
      if (average->Value() > o.RateLimit) {
        // Only the step from below to above starts the period; later exceptions keep its start.
        if (belowLimit) exceededSince = now;
        // With a one-second time-out and a start at 10.0, an exception at 10.4 is still within,
        // one at 11.0 is not.
        withinTimeout = now < exceededSince + o.Timeout;
        belowLimit = false;
      } else {
        belowLimit = true;
      }
    }
    last = now;
    if (!belowLimit && !withinTimeout) {
      // Outside the try block, so a thrown GaveUp leaves Run instead of being retried.
      GiveUp(fmt::format("giving up after {} errors at {:.2f}/sec since {}", count, average->Value(),
                         text::FormatTime(exceededSince)));
    }
    if (o.PrintStack) {
      const Panic p = Describe(caught);
      o.Logger(fmt::format("[robustly] {}\n{}", p.value, p.stack));
    }
    // Drops this reference to the exception before the pause and the next run.
    caught = nullptr;
    if (o.RetryDelay > Duration::zero()) Sleep(clock, o.RetryDelay);
  }
}

void ThrowOnGiveUpForTesting(bool on) { throwOnGiveUp.store(on); }

}  // namespace lk::robustly
