// Helpers of the self-metric routines for building samples.
//
// Metric names are interned for the life of the process, so that points may
// borrow them (telemetry::MetricName::Borrow) and samples still queued outlive
// the routine that built them. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/clock.h"
#include "core/ts/ts.h"
#include "core/telemetry/telemetry.h"

namespace lk::sys {

// The one stored name with text `text`; never freed.
const telemetry::MetricName& InternName(const std::string& text);

// Puts a point that borrows the interned `name`.
inline void PutInterned(telemetry::Sample& sample, const telemetry::MetricName& name, double value,
                        std::uint8_t kind) {
  sample.Points.Put(telemetry::Specimen{name.Borrow(), value, kind});
}


}  // namespace lk::sys
