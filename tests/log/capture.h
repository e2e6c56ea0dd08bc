// A fixture that points the process-wide log at a capturing output, a fake
// clock (2024-01-05 13:42:07.5 UTC) and a fixed time zone two hours east of
// UTC, and puts everything back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "log/linewriter.h"
#include "log/log.h"

namespace lk::log::testing {

struct Captured {
  LogLevel level;
  std::string line;
  bool operator==(const Captured&) const = default;
};

inline void PrintTo(const Captured& c, std::ostream* os) {
  *os << String(c.level) << " " << ::testing::PrintToString(c.line);
}

class CaptureOutput : public Output {
 public:
  void Write(LogLevel level, std::string_view line) override {
    std::lock_guard<std::mutex> lk(mu_);
    lines_.push_back({level, std::string(line)});
  }
  std::vector<Captured> Take() {
    std::lock_guard<std::mutex> lk(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<Captured> lines_;
};

// An output whose Write lets the 5-second fatal watchdog's time pass on
// `clock` and then never returns: a log that cannot be written.
class StuckOutput : public Output {
 public:
  explicit StuckOutput(FakeClock& clock) : clock_(clock) {}
  void Write(LogLevel, std::string_view) override {
    clock_.WaitForTimers(1);
    clock_.Advance(std::chrono::seconds(5));
    for (;;) ::pause();
  }

 private:
  FakeClock& clock_;
};

// 2024-01-05 13:42:07.5 UTC.
inline TimePoint TestTime() {
  using namespace std::chrono;
  return TimePoint(sys_days(year(2024) / January / 5).time_since_epoch() + hours(13) +
                   minutes(42) + seconds(7) + milliseconds(500));
}

// The header of a line logged at TestTime(), in local time (UTC+2).
inline const std::string kHeader = "2024/01/05 15:42:07 ";

// "pid[N] " of this process.
inline std::string Pid() { return "pid[" + std::to_string(::getpid()) + "] "; }

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    ::setenv("TZ", "LKT-2", 1);
    ::tzset();
    auto capture = std::make_unique<CaptureOutput>();
    capture_ = capture.get();
    saved_output_ = SetOutput(std::move(capture));
    SetClock(clock_);
    SetLevel(LogLevel::Info);
  }

  void TearDown() override {
    SetLevel(LogLevel::Info);
    SetClock(RealClock());
    SetOutput(std::move(saved_output_));
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  std::vector<Captured> Lines() { return capture_->Take(); }
  // Lines() with the header, the level tag and the pid taken off each line.
  std::vector<Captured> Messages() {
    std::vector<Captured> out = Lines();
    for (Captured& c : out) {
      const std::string head = kHeader + "[" + std::string(String(c.level)) + "] " + Pid();
      if (c.line.starts_with(head)) c.line.erase(0, head.size());
    }
    return out;
  }

  FakeClock clock_{TestTime()};
  CaptureOutput* capture_ = nullptr;  // owned by the line writer until TearDown

 private:
  std::unique_ptr<Output> saved_output_;
  std::optional<std::string> saved_tz_;
};

}  // namespace lk::log::testing
