/*
 * Polls a fixed set of tickers once per call and turns their lost ticks into a sample. Next keeps,
 * per ticker, the last count seen and whether it was seen stopped, and asks for per-subscription
 * details only when the count has moved. When the last running ticker is seen stopped, Next gives
 * nothing from then on.
 */
#include <utility>

#include "agents/sys/points.h"
#include "agents/sys/sys.h"

namespace lk::sys {

// watched_ and running_ take their size from tickers_, so it must stay declared before them. With
// no tickers running_ starts at 0 and no sample is ever given.
MissedTicks::MissedTicks(uint64_t hostId, const std::string& agentName,
                         std::vector<std::shared_ptr<polytick::Ticker>> tickers)
    : hostId_(hostId),
      prefix_("agents." + telemetry::ScrubMetricNameComponent(agentName) + "."),
      total_(InternName(prefix_ + "dropped_ticks")),
      tickers_(std::move(tickers)),
      watched_(tickers_.size()),
      running_(tickers_.size()) {}

const telemetry::MetricName* MissedTicks::SubscriptionName(const std::string& name) {
  auto it = names_.find(name);
  if (it == names_.end()) {
    const std::string scrubbed = telemetry::ScrubMetricNameComponent(name);
    // The null is stored too, so a name that scrubs to nothing is scrubbed only once.
    const telemetry::MetricName* n = scrubbed.empty() ? nullptr : &InternName(prefix_ + scrubbed + ".dropped_ticks");
    it = names_.emplace(name, n).first;
  }
  return it->second;
}

std::optional<telemetry::Sample> MissedTicks::Next(TimePoint tick) {
  if (Done()) return std::nullopt;
  telemetry::Sample sample;
  sample.Host = hostId_;
  sample.Timestamp = ts::Of(tick);
  int64_t sum = 0;
  for (size_t i = 0; i < tickers_.size(); ++i) {
    polytick::Ticker& ticker = *tickers_[i];
    Watched& w = watched_[i];
    const int64_t dropped = ticker.Dropped();
    if (!w.stopped) {
      if (ticker.Stopped()) {
        w.stopped = true;
        // With two tickers, the first stop takes running_ from 2 to 1 and the sample goes on; the
        // second drops the half-built sample.
        if (--running_ == 0) return std::nullopt;  // this second's sample is not sent
      }
      if (dropped != w.lastDropped) {
        w.lastDropped = dropped;
        for (const auto& [name, count] : ticker.DroppedDetails()) {
          if (count == 0 || name == "ticker") continue;  // "ticker" holds the ticker's own total
          if (const telemetry::MetricName* n = SubscriptionName(name)) {
            PutInterned(sample, *n, static_cast<double>(count), telemetry::kTypeLevel);
          }
        }
      }
    }
    // A stopped ticker gives no more details but still counts in the sum.
    sum += dropped;
  }
  PutInterned(sample, total_, static_cast<double>(sum), telemetry::kTypeCount);
  return sample;
}

}  // namespace lk::sys
