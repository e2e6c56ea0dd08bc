// movingAverage: the share of delivered ticks among a subscription's last 32
// delivery attempts, behind the lost-tick limit. Not thread-safe: the
// ticker's mutex guards it.
#pragma once

#include <bit>
#include <cstdint>

namespace lk::polytick {

struct movingAverage {
  uint32_t val = 0;      // last 32 attempts, newest in bit 0; 1 = delivered, 0 = lost
  uint32_t samples = 0;  // attempts recorded, saturating at 31

  // Records one attempt. Returns true ("full") from the 32nd recorded attempt
  // on, when every bit of val is a recorded attempt.
  bool addSample(bool delivered) {
    val = (val << 1) | (delivered ? 1u : 0u);
    const bool full = samples == 31;
    if (samples < 31) ++samples;
    return full;
  }

  // Delivered attempts among the last 32, in whole percent (rounded down).
  uint32_t percentSuccess() const { return static_cast<uint32_t>(std::popcount(val)) * 100 / 32; }
};

}  // namespace lk::polytick
