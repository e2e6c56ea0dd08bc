/*
 * Smooths a stream of rates with one of two moving averages, picked by the time-out.
 */
#include "agents/robustly/average.h"

namespace lk::robustly {

void SimpleAverage::Add(double x) {
  // The same 2 / (1 + seconds) as in AverageFor, at 30 seconds.
  constexpr double kDecay = 2.0 / 31.0;
  if (!started_) {
    started_ = true;
    value_ = x;
    return;
  }
  value_ = value_ * (1 - kDecay) + x * kDecay;
}

void VariableAverage::Add(double x) {
  if (count_ < kWarmUp) {
    ++count_;
    value_ += x;
    return;
  }
  // Runs once, on the eleventh value, turning the sum into a mean before blending.
  if (count_ == kWarmUp) {
    ++count_;
    value_ /= kWarmUp;
  }
  value_ = value_ * (1 - decay_) + x * decay_;
}

std::unique_ptr<Average> AverageFor(Duration timeout) {
  if (timeout == std::chrono::seconds(30)) return std::make_unique<SimpleAverage>();
  const double secs = std::chrono::duration<double>(timeout).count();
  return std::make_unique<VariableAverage>(2 / (1 + secs));
}

}  // namespace lk::robustly
