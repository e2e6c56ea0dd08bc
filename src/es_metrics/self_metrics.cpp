#include "es_metrics/self_metrics.h"

#include <optional>
#include <utility>

#include "agents/checkin/checkin.h"
#include "agents/sys/sys.h"
#include "core/polytick/alignment.h"
#include "log/log.h"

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
  // A state whose Exit fails here (its callback threw) is logged: nothing
  // may leave a destructor that runs inside the sender's Select.
  ~Task() {
    try {
      End();
    } catch (const std::exception& e) {
      log::Warnln("checkin exit for", state_->Name() + ":", e.what());
    }
  }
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

// The first whole second after `now` (a full second on one): where the
// missed-ticks timer fires first, with the shared ticker, so both share one
// wake-up.
TimePoint FirstWholeSecond(TimePoint now) {
  return now + polytick::AlignmentDelay(now, std::chrono::seconds(1), std::chrono::seconds(1));
}

// One sender's run of a routine: its task and, for the missed ticks, its
// timer. The routine's own state (sys) outlives the run.
struct ApiRun {
  ApiRun(std::shared_ptr<sys::ApiTraffic> t, polytick::Ticker& ticker)
      : task("GetApiTraffic", ticker, false), traffic(std::move(t)) {}
  Task task;
  const std::shared_ptr<sys::ApiTraffic> traffic;
};

struct MissedRun {
  MissedRun(std::shared_ptr<sys::MissedTicks> m, polytick::Ticker& ticker, Clock& clock)
      : task("GetMissedMultiticks", ticker, true),
        missed(std::move(m)),
        timer(clock, FirstWholeSecond(clock.Now()), std::chrono::seconds(1)) {}
  Task task;
  const std::shared_ptr<sys::MissedTicks> missed;
  PeriodicTimer timer;
};

}  // namespace

aggregator::SideWork SelfMetrics(uint64_t hostId, std::string agentName, std::shared_ptr<polytick::Ticker> ticker,
                                 Clock& clock) {
  // Kept across sender restarts: a restarted sender must not report the
  // process's whole API traffic again as new traffic.
  auto traffic = std::make_shared<sys::ApiTraffic>(hostId, agentName);
  auto missedTicks = std::make_shared<sys::MissedTicks>(hostId, agentName,
                                                        std::vector<std::shared_ptr<polytick::Ticker>>{ticker});
  return [traffic, missedTicks, ticker = std::move(ticker), &clock](Select& sel, const aggregator::Emit& emit) {
    auto api = std::make_shared<ApiRun>(traffic, *ticker);
    const size_t apiCase = sel.size();
    sel.recv<TimePoint>(api->task.Subscription().C(), [api, &sel, apiCase, &emit](std::optional<TimePoint> tick) {
      if (!tick) {
        api->task.End();
        sel.disable(apiCase);
        return;
      }
      emit(api->traffic->Next(*tick));
      api->task.State().Ok();
    });

    auto missed = std::make_shared<MissedRun>(missedTicks, *ticker, clock);
    const size_t missedCase = sel.size();
    sel.recv<TimePoint>(missed->timer.C(), [missed, &sel, missedCase, &emit](std::optional<TimePoint> tick) {
      std::optional<telemetry::Sample> sample = missed->missed->Next(*tick);  // a timer's queue never closes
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
