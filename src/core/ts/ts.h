// ts: time stamps as whole seconds since the Unix epoch, the unit of every
// record the agent reports. All functions are thread-safe.
#pragma once

#include <cstdint>
#include <optional>

#include "core/clock.h"

namespace lk::ts {

// Whole seconds since 1970-01-01 00:00 UTC, unsigned 32-bit.
using Ts = uint32_t;

// The current wall-clock time of `clock` without the fraction of the second.
Ts Now(Clock& clock = RealClock());

// The time point `t` seconds after the epoch (UTC, no fraction).
TimePoint Time(Ts t);
// The whole second of `t` since the epoch (the fraction dropped).
Ts Of(TimePoint t);

// A point in [t, t + n) that is the same for the same t, n and salt in every
// process: t + (r mod n) with 32-bit wrap-around, where r is the first four
// bytes (big-endian) of the MD5 digest of the big-endian bytes of t + salt.
// n = 0 has no such point: std::invalid_argument.
Ts RandomlyWithinNext(Ts t, uint32_t n, std::optional<uint32_t> salt = std::nullopt);

}  // namespace lk::ts
