#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "agents/sys/points.h"
#include "agents/sys/sys.h"

namespace lk::sys {

namespace {

// What the routine remembers of one watched ticker.
struct watchedTicker {
  int64_t lastDropped = 0;
  bool stopped = false;
};

// The per-subscription names under `prefix`, built once per subscription name.
class subscriptionNames {
 public:
  explicit subscriptionNames(std::string prefix) : prefix_(std::move(prefix)) {}
  // The point name of subscription `name`; null when it scrubs to nothing.
  const telemetry::MetricName* Of(const std::string& name) {
    auto it = names_.find(name);
    if (it == names_.end()) {
      const std::string scrubbed = telemetry::ScrubMetricNameComponent(name);
      const telemetry::MetricName* n =
          scrubbed.empty() ? nullptr : &InternName(prefix_ + scrubbed + ".dropped_ticks");
      it = names_.emplace(name, n).first;
    }
    return it->second;
  }

 private:
  const std::string prefix_;
  std::map<std::string, const telemetry::MetricName*, std::less<>> names_;
};

}  // namespace

void GetMissedMultiticks(Chan<telemetry::Sample> metrics, uint64_t hostId, const std::string& agentName,
                         std::vector<std::shared_ptr<polytick::Ticker>> tickers, Clock& clock) {
  if (tickers.empty()) return;  // nothing to watch: every ticker of the list has stopped
  const std::string prefix = "agents." + telemetry::ScrubMetricNameComponent(agentName) + ".";
  const telemetry::MetricName& total = InternName(prefix + "dropped_ticks");
  subscriptionNames perSubscription(prefix);
  std::vector<watchedTicker> watched(tickers.size());
  size_t running = tickers.size();

  // Fires on whole seconds, where the shared ticker fires too, so both share
  // one wake-up of the clock's thread. Stopped on every way out.
  const TimePoint now = clock.Now();
  PeriodicTimer timer(clock, std::chrono::ceil<std::chrono::seconds>(now + Duration(1)), std::chrono::seconds(1));
  while (std::optional<TimePoint> tick = timer.C().recv()) {
    telemetry::Sample sample;
    sample.Host = hostId;
    sample.Timestamp = ts::Of(*tick);
    int64_t sum = 0;
    for (size_t i = 0; i < tickers.size(); ++i) {
      polytick::Ticker& ticker = *tickers[i];
      watchedTicker& w = watched[i];
      const int64_t dropped = ticker.Dropped();
      if (!w.stopped) {
        if (ticker.Stopped()) {
          w.stopped = true;
          if (--running == 0) return;  // this second's sample is not sent
        }
        if (dropped != w.lastDropped) {
          w.lastDropped = dropped;
          for (const auto& [name, count] : ticker.DroppedDetails()) {
            if (count == 0 || name == "ticker") continue;  // "ticker" holds the ticker's own total
            if (const telemetry::MetricName* n = perSubscription.Of(name)) {
              PutInterned(sample, *n, static_cast<double>(count), telemetry::kTypeLevel);
            }
          }
        }
      }
      sum += dropped;
    }
    PutInterned(sample, total, static_cast<double>(sum), telemetry::kTypeCount);
    if (!metrics.send(std::move(sample))) return;
  }
}

}  // namespace lk::sys
