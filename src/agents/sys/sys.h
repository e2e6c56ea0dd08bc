// sys: the agent's metrics about itself, put into the metric queue that the
// aggregator sender drains: how much the agent talks to the hosted API and
// how many ticks its periodic tasks have lost. Each routine runs in a task of
// its own and keeps its state (previous totals, last seen counts) to itself;
// the names it puts are built once and live for the process, so samples still
// queued after a routine returns stay valid.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agents/checkin/checkin.h"
#include "core/chan.h"
#include "core/clock.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"

namespace lk::sys {

// For each tick until `ticks` is closed, puts one sample stamped with `hostId`
// and the tick's second, with N the scrubbed agent name:
//   "agents.N.api.total.req_count", "agents.N.api.total.bytes_sent" (kind "d"),
//   "agents.N.api.<endpoint>.bytes_sent" per endpoint seen (kind "d"),
//   "agents.all.api.total.req_count" / ".bytes_sent" (kind "c"): the growth
//   since the previous tick of this call, only when there was growth;
// then marks `state` OK. Returns early when `metrics` is closed.
void GetApiTraffic(Chan<telemetry::Sample> metrics, uint64_t hostId, const std::string& agentName,
                   Chan<TimePoint> ticks, checkin::State& state);

// Every second of its own timer on `clock` (on whole seconds), puts one sample with
// "agents.N.dropped_ticks" (kind "c"), the sum of Dropped over `tickers`,
// and, for a ticker whose Dropped changed since the previous second,
// "agents.N.<subscription>.dropped_ticks" (kind "g") for each of its
// subscriptions with lost ticks (not "ticker", not a name that scrubs to
// nothing). Returns, without a sample for that second, once every ticker is
// seen stopped, or when `metrics` is closed. `clock` must outlive the call.
void GetMissedMultiticks(Chan<telemetry::Sample> metrics, uint64_t hostId, const std::string& agentName,
                         std::vector<std::shared_ptr<polytick::Ticker>> tickers, Clock& clock = RealClock());

}  // namespace lk::sys
