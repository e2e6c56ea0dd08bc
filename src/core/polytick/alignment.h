// The wait that puts a ticker's first tick on its phase of the wall clock.
// Pure function; thread-safe.
#pragma once

#include <cstdint>

#include "core/clock.h"

namespace lk::polytick {

// How long from `now` until the wall-clock time modulo `period` (above zero)
// equals `offset` (zero or more): zero when it already does, else the wait
// to the next such time (an offset of a whole period or more waits offset
// - c, where c is `now` modulo `period`). Period 1s with offset 1s gives the
// wait to the next whole second, a full second when `now` is on one.
inline Duration AlignmentDelay(TimePoint now, Duration period, Duration offset) {
  const int64_t p = period.count();
  const int64_t o = offset.count();
  int64_t c = now.time_since_epoch().count() % p;
  if (c < 0) c += p;  // before the epoch
  if (c == o) return Duration::zero();
  return Duration(c < o ? o - c : o + p - c);
}

}  // namespace lk::polytick
