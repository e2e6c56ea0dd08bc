// Metric records handed from producers to the aggregator sender, and the
// flat form that goes on the wire.
//
// Producers (the collector, the self-metrics tasks) build one Sample per tick
// and move it into the metric queue; from then on the sender owns it, adds its
// own point to it and flattens it into Observations. Nothing is shared, so the
// records need no locking; each is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/telemetry/point_map.h"
#include "core/ts/ts.h"

namespace lk::telemetry {

using ts::Ts;  // whole seconds since the Unix epoch

// Kind codes (Specimen::Type, Observation::Type).
inline constexpr std::uint8_t kTypeCount = 'c';         // events within the reporting interval
inline constexpr std::uint8_t kTypeRunningTotal = 'd';  // a total as the source reports it
inline constexpr std::uint8_t kTypeLevel = 'g';         // a level at sampling time
inline constexpr std::uint8_t kTypeDuration = 't';      // a duration in nanoseconds

// The unit a producer hands to the sender: every point belongs to one host
// and one second.
struct Sample {
  std::uint64_t Host = 0;  // numeric host identifier (option host-id)
  Ts Timestamp = 0;        // the second every point belongs to
  PointMap Points;
};

// One point in flat form, ready for encoding. The names of the record's
// external form are "host", "name", "value" and "ts"; Type and Rate are not
// part of it. Rate is always 0 here and neither wire encoding carries it.
struct Observation {
  std::uint64_t Host = 0;
  std::string Name;
  double Value = 0;
  std::uint8_t Type = 0;
  Ts Timestamp = 0;
  double Rate = 0;
};

// Replaces the contents of `out` with one Observation per point of `s`, in
// the points' iteration order: Host and Timestamp from the sample, Name,
// Value and Type from the point, Rate 0. Reuses the elements already in
// `out` (and their name buffers), so a vector kept across samples makes this
// allocation-free once warm.
void Flatten(const Sample& s, std::vector<Observation>& out);

// Makes outside text (an agent name, an endpoint name, a subscriber name)
// safe as one dot-separated metric name component: a-z, 0-9 and '?' are
// kept, A-Z are lowered, every run of other bytes (UTF-8 bytes included)
// becomes one '_', except a leading run, which is dropped.
std::string ScrubMetricNameComponent(std::string_view s);

}  // namespace lk::telemetry
