// The exponentially weighted moving averages of the robust runner's
// exception rate. Not thread-safe: an average belongs to one runner.
#pragma once

#include <memory>

#include "core/clock.h"

namespace lk::robustly {

class Average {
 public:
  virtual ~Average() = default;
  virtual void Add(double x) = 0;
  virtual double Value() const = 0;
};

// Fixed decay 2/31: the first value becomes the average; each later x gives
// average * (1 - 2/31) + x * 2/31.
class SimpleAverage : public Average {
 public:
  void Add(double x) override;
  double Value() const override { return value_; }

 private:
  bool started_ = false;
  double value_ = 0;
};

// Decay d after a warm-up: the first ten values are summed and the average
// reads 0; the eleventh x gives (sum / 10) * (1 - d) + x * d; each later x
// gives average * (1 - d) + x * d.
class VariableAverage : public Average {
 public:
  static constexpr int kWarmUp = 10;
  explicit VariableAverage(double decay) : decay_(decay) {}
  void Add(double x) override;
  double Value() const override { return count_ > kWarmUp ? value_ : 0; }

 private:
  double decay_;
  int count_ = 0;
  double value_ = 0;  // the sum during the warm-up
};

// The runner's average for a time-out: the simple one for exactly 30
// seconds, else the variable one with decay 2 / (1 + seconds).
std::unique_ptr<Average> AverageFor(Duration timeout);

}  // namespace lk::robustly
