// The agent's exit handler: shuts the tasks down in order when a stop signal
// arrives (run once, by the signal handling, under its time bound).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "agents/common/link.h"
#include "agents/metricagent/samples.h"
#include "agents/signals/signals.h"
#include "apiclient/records.h"
#include "core/chan.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"

namespace lk::es_metrics {

// The sniffer link's signals once the entry has opened it. Thread-safe: the
// entry sets it while the exit handler may read it.
class SnifferLinkHolder {
 public:
  void Set(common::LinkSignals link) {
    std::lock_guard lk(mu_);
    link_ = std::move(link);
  }
  std::optional<common::LinkSignals> Get() const {
    std::lock_guard lk(mu_);
    return link_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<common::LinkSignals> link_;
};

// The queues that connect the agent's tasks. Created by the entry, they live
// for the whole run; copies are handles to the same queues.
struct Queues {
  Chan<telemetry::Sample> metrics{400};  // collector, self-metrics -> aggregator sender
  metricagent::SampleQueue querySamples{metricagent::kSampleQueueSize};  // sniffer link -> sample sender
  Chan<apiclient::Event> events{40};      // events raised at run time -> events reporter
  Chan<int> senderExited{1};             // aggregator sender puts one token at its end
  Signal dbExitRequest;                  // closed to end a connection search still running
  Signal connectFinished;                // closed by the entry once the search has returned
  std::shared_ptr<SnifferLinkHolder> sniffer = std::make_shared<SnifferLinkHolder>();
};

// The shared ticker, read when the handler runs (start-up creates it after the
// handler is built); null when it does not exist yet.
using TickerSource = std::function<std::shared_ptr<polytick::Ticker>()>;

// Builds the exit handler over the queues and the shared ticker. Each step
// completes before the next, and each wait first names what it waits for in
// the progress marker:
//   the ticker (its text lists the subscriptions still present), stop it,
//   end the connection search, wait for the last subscription to go, close
//   the metric queue, "sendToAggrExited" (the sender drained the queue),
//   "connectionSevered" (the sniffer link, asked to end at the start, has
//   ended), close the query-sample queue, "exitedConnectToDB".
// Without a ticker the ticker steps are left out. Returns true ("clean")
// when it finishes.
agents::signals::ExitHandler MakeExitHandler(Queues queues, TickerSource ticker);

}  // namespace lk::es_metrics
