// sys: the agent's metrics about itself, delivered with the node's samples
// to the aggregator: how much the agent talks to the hosted API and how many
// ticks its periodic tasks have lost. Each routine is a small state machine
// that turns one tick into one sample; the agent runs both on the aggregator
// sender's thread (es_metrics/self_metrics.h), so they cost no wake-up of
// their own. The names they put are built once and live for the process, so
// samples still queued after a routine ends stay valid.
//
// An object is used by one thread at a time; not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"

namespace lk::sys {

// The GetApiTraffic routine. Each tick gives one sample stamped with
// `hostId` and the tick's second, with N the scrubbed agent name:
//   "agents.N.api.total.req_count", "agents.N.api.total.bytes_sent" (kind "d"),
//   "agents.N.api.<endpoint>.bytes_sent" per endpoint seen (kind "d"),
//   "agents.all.api.total.req_count" / ".bytes_sent" (kind "c"): the growth
//   since the previous tick of this object, only when there was growth.
class ApiTraffic {
 public:
  ApiTraffic(uint64_t hostId, const std::string& agentName);
  telemetry::Sample Next(TimePoint tick);

 private:
  const uint64_t hostId_;
  const std::string prefix_;
  const telemetry::MetricName& reqTotal_;
  const telemetry::MetricName& bytesTotal_;
  const telemetry::MetricName& allReq_;
  const telemetry::MetricName& allBytes_;
  std::map<std::string, const telemetry::MetricName*, std::less<>> endpointNames_;
  uint64_t lastReq_ = 0;
  uint64_t lastBytes_ = 0;
};

// The GetMissedMultiticks routine over `tickers`, ticked every second of a
// timer of its own (on whole seconds). Each second gives one sample with
// "agents.N.dropped_ticks" (kind "c"), the sum of Dropped over the tickers,
// and, for a ticker whose Dropped changed since the previous second,
// "agents.N.<subscription>.dropped_ticks" (kind "g") for each of its
// subscriptions with lost ticks (not "ticker", not a name that scrubs to
// nothing). Once every ticker has been seen stopped the routine is done:
// that second gives no sample, and neither does any later one.
class MissedTicks {
 public:
  MissedTicks(uint64_t hostId, const std::string& agentName, std::vector<std::shared_ptr<polytick::Ticker>> tickers);
  std::optional<telemetry::Sample> Next(TimePoint tick);
  bool Done() const { return running_ == 0; }

 private:
  struct Watched {
    int64_t lastDropped = 0;
    bool stopped = false;
  };
  // The point name of subscription `name`; null when it scrubs to nothing.
  const telemetry::MetricName* SubscriptionName(const std::string& name);

  const uint64_t hostId_;
  const std::string prefix_;
  const telemetry::MetricName& total_;
  const std::vector<std::shared_ptr<polytick::Ticker>> tickers_;
  std::vector<Watched> watched_;
  size_t running_;
  std::map<std::string, const telemetry::MetricName*, std::less<>> names_;
};

}  // namespace lk::sys
