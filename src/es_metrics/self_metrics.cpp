#include "es_metrics/self_metrics.h"

#include <optional>
#include <utility>

#include "agents/checkin/checkin.h"
#include "agents/sys/sys.h"

namespace lk::es_metrics {
namespace {

// A routine's check-in state and ticker subscription, both under the
// routine's name; ended once, by the routine or at the latest when the
// sender's Select lets go of it.
class Task {
 public:
  Task(const std::string& name, polytick::Ticker& ticker, bool dry)
      : state_(checkin::StartWithTimeout(name, Duration::zero())),
        sub_(dry ? ticker.DrySubscribe(state_->Name()) : ticker.Subscribe(state_->Name())) {}
  ~Task() { End(); }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  checkin::State& State() { return *state_; }
  polytick::Subscriber& Subscription() { return *sub_; }
  // Unsubscribes, then exits the state (during unwinding the state records
  // the error first).
  void End() {
    if (ended_) return;
    ended_ = true;
    sub_->Unsubscribe();
    state_->Exit();
  }

 private:
  const std::shared_ptr<checkin::State> state_;
  const std::shared_ptr<polytick::Subscriber> sub_;
  bool ended_ = false;
};

struct ApiRoutine {
  ApiRoutine(uint64_t hostId, const std::string& agentName, polytick::Ticker& ticker)
      : task("GetApiTraffic", ticker, false), ticks(task.Subscription().C()), traffic(hostId, agentName) {}
  Task task;
  Chan<TimePoint> ticks;
  sys::ApiTraffic traffic;
};

struct MissedRoutine {
  MissedRoutine(uint64_t hostId, const std::string& agentName, std::shared_ptr<polytick::Ticker> ticker,
                Clock& clock)
      : task("GetMissedMultiticks", *ticker, true),
        missed(hostId, agentName, {std::move(ticker)}),
        timer(clock, sys::NextWholeSecond(clock.Now()), std::chrono::seconds(1)) {}
  Task task;
  sys::MissedTicks missed;
  PeriodicTimer timer;
};

}  // namespace

aggregator::SideWork SelfMetrics(uint64_t hostId, std::string agentName, std::shared_ptr<polytick::Ticker> ticker,
                                 Clock& clock) {
  return [hostId, agentName = std::move(agentName), ticker = std::move(ticker), &clock](
             Select& sel, const aggregator::Emit& emit) {
    auto api = std::make_shared<ApiRoutine>(hostId, agentName, *ticker);
    const size_t apiCase = sel.size();
    sel.recv<TimePoint>(api->ticks, [api, &sel, apiCase, &emit](std::optional<TimePoint> tick) {
      if (!tick) {
        api->task.End();
        sel.disable(apiCase);
        return;
      }
      emit(api->traffic.Next(*tick));
      api->task.State().Ok();
    });

    auto missed = std::make_shared<MissedRoutine>(hostId, agentName, ticker, clock);
    const size_t missedCase = sel.size();
    sel.recv<TimePoint>(missed->timer.C(), [missed, &sel, missedCase, &emit](std::optional<TimePoint> tick) {
      std::optional<telemetry::Sample> sample = missed->missed.Next(*tick);  // a timer's queue never closes
      if (!sample) {
        missed->timer.Stop();
        missed->task.End();
        sel.disable(missedCase);
        return;
      }
      emit(std::move(*sample));
    });
  };
}

}  // namespace lk::es_metrics
