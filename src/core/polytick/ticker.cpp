#include "core/polytick/polytick.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/polytick/alignment.h"
#include "core/polytick/moving_average.h"
#include "core/select.h"
#include "core/task.h"
#include "core/text.h"

namespace lk::polytick {
namespace {

// One subscription's state, guarded by its ticker's mux. The ticker's map
// and the subscriber handle share it, so a replaced or unsubscribed
// subscription still answers through its handle (and the map holds no
// reference back to the ticker).
struct subscriberState {
  subscriberState(std::string n, int64_t carriedDropped) : name(std::move(n)), dropped(carriedDropped) {}

  void closeCh() {
    if (chClosed) return;
    chClosed = true;
    ch.close();
  }

  Chan<TimePoint> ch{1};
  const std::string name;
  bool started = false;  // C was called: only started subscriptions receive ticks
  bool chClosed = false;
  bool unsubscribed = false;  // no longer owns the map entry under its name
  bool nukedByLostTicks = false;
  bool lastTickLost = false;  // the previous attempt found an unconsumed tick
  int64_t dropped = 0;
  int64_t period = 1;  // deliver one tick in every period; 0: never
  int64_t ticksToSkip = 0;
  int minSuccessPct = 0;                    // lost-tick limit in percent; 0: off
  std::optional<movingAverage> successPct;  // present while the limit is on
};

class ticker final : public Ticker, public std::enable_shared_from_this<ticker> {
 public:
  ticker(Duration period, Duration offset, Clock& clock) : period_(period), offset_(offset), clock_(clock) {}

  int64_t Dropped() override {
    std::lock_guard<std::mutex> lk(mux);
    return dropped;
  }

  std::map<std::string, int64_t> DroppedDetails() override {
    std::lock_guard<std::mutex> lk(mux);
    std::map<std::string, int64_t> out;
    for (const auto& [name, s] : subscribers) out[name] = s->dropped;
    out["ticker"] = dropped;
    return out;
  }

  std::shared_ptr<Subscriber> DrySubscribe(const std::string& name) override { return subscribe(name, true); }
  std::shared_ptr<Subscriber> Subscribe(const std::string& name) override { return subscribe(name, false); }

  Signal FinishCh() override {
    std::lock_guard<std::mutex> lk(mux);
    return finishCh;
  }

  bool IsSubscribed(const std::string& name) override {
    std::lock_guard<std::mutex> lk(mux);
    return subscribers.count(name) > 0;
  }

  void Stop() override {
    std::lock_guard<std::mutex> lk(mux);
    if (stopChClosed) return;
    stopChClosed = true;
    stopCh.close();
    cancelTimerLocked();
    closeAllLocked();
    finishIfDoneLocked();
  }

  Signal StopCh() override {
    std::lock_guard<std::mutex> lk(mux);
    return stopCh;
  }

  bool Stopped() override {
    std::lock_guard<std::mutex> lk(mux);
    return stopChClosed;
  }

  std::shared_ptr<Ticker> WithContext(Signal cancel) override {
    auto self = shared_from_this();
    Go("polytick-ctx", [self, cancel] {
      bool cancelled = false;
      Select sel;
      sel.recv<Unit>(cancel, [&](std::optional<Unit>) { cancelled = true; });
      sel.recv<Unit>(self->stopCh, nullptr);
      sel.wait();
      if (cancelled) self->Stop();
    });
    return self;
  }

  std::string String() override {
    std::lock_guard<std::mutex> lk(mux);
    std::vector<std::string> items;
    items.reserve(subscribers.size());
    for (const auto& [name, s] : subscribers) items.push_back(name + "(chClosed:" + text::V(s->chClosed) + ")");
    std::sort(items.begin(), items.end());
    std::string joined;
    for (const auto& item : items) {
      if (!joined.empty()) joined += ',';
      joined += item;
    }
    return "polytick.ticker{subscribers:{" + joined + "}, stopChClosed:" + text::V(stopChClosed) +
           ", finishChClosed:" + text::V(finishChClosed) + ", dropped:" + text::V(dropped) + "}";
  }

  // Arms the first timer: the alignment wait, or the periodic timer at once
  // when the clock is already on its phase (or the offset is negative). The
  // clock's timer thread then runs every delivery: the ticker has no thread.
  // Every use of the clock happens under mux and only while not stopped, so
  // the clock is left alone once Stop has returned.
  void start() {
    std::lock_guard<std::mutex> lk(mux);
    const TimePoint now = clock_.Now();
    if (offset_ >= Duration::zero()) {
      const Duration d = AlignmentDelay(now, period_, offset_);
      if (d > Duration::zero()) {
        timer = clock_.Schedule(now + d, Duration::zero(),
                                [self = shared_from_this(), phase = now + d](TimePoint) { self->aligned(phase); });
        return;
      }
    }
    startTickingLocked(now, now);
  }

  void deliver(TimePoint t) {
    std::lock_guard<std::mutex> lk(mux);
    deliverLocked(t);
  }

  // Closes the finish signal once stopped with no subscription left.
  void finishIfDoneLocked() {
    if (stopChClosed && !finishChClosed && subscribers.empty()) {
      finishChClosed = true;
      finishCh.close();
    }
  }

  std::mutex mux;  // guards every field below and every subscriberState of this ticker
  std::map<std::string, std::shared_ptr<subscriberState>> subscribers;
  uint64_t timer = 0;  // clock id of the alignment or periodic timer; 0 when none runs
  const Signal stopCh;
  const Signal finishCh;
  bool stopChClosed = false;
  bool finishChClosed = false;
  int64_t dropped = 0;

 private:
  std::shared_ptr<Subscriber> subscribe(const std::string& name, bool dry);

  // The alignment wait for the instant `phase` is over: tick from now on.
  void aligned(TimePoint phase) {
    std::lock_guard<std::mutex> lk(mux);
    if (stopChClosed) return;  // a firing that raced with Stop
    startTickingLocked(clock_.Now(), phase);
  }

  // Starts the periodic timer on `phase` (the aligned instant, not the
  // moment the alignment wait ended, so that every firing falls exactly on
  // the phase and shares its wake-up with other timers there), its first
  // firing the first grid point after `now`: an alignment that ended a
  // period or more late must not be followed at once by a tick for a grid
  // point already past. With an offset, the first tick comes now, stamped
  // with the current time. The timer's firings keep the ticker alive until
  // Stop cancels them.
  void startTickingLocked(TimePoint now, TimePoint phase) {
    const int64_t passed = now > phase ? (now - phase) / period_ : 0;
    const TimePoint first = phase + period_ * (passed + 1);
    timer = clock_.Schedule(first, period_, [self = shared_from_this()](TimePoint t) { self->deliver(t); });
    if (offset_ >= Duration::zero()) deliverLocked(now);
  }

  // One pass over the subscriptions; never waits.
  void deliverLocked(TimePoint t) {
    if (stopChClosed) return;  // a tick that raced with Stop
    for (auto& [name, s] : subscribers) {
      if (!s->started || s->chClosed) continue;
      if (s->ticksToSkip != 0) {
        --s->ticksToSkip;
        continue;
      }
      s->ticksToSkip = s->period - 1;
      TimePoint unconsumed;
      if (s->ch.try_recv(unconsumed) == RecvStatus::value) {
        ++s->dropped;
        ++dropped;
        if (s->minSuccessPct > 0 && !s->lastTickLost) {
          // A run of consecutive losses is recorded once.
          s->lastTickLost = true;
          const bool full = s->successPct->addSample(false);
          if (full && s->successPct->percentSuccess() < static_cast<uint32_t>(s->minSuccessPct)) {
            s->nukedByLostTicks = true;
            s->closeCh();
            continue;
          }
        }
      } else if (s->minSuccessPct > 0) {
        s->lastTickLost = false;
        s->successPct->addSample(true);
      }
      s->ch.try_send(t);  // room is certain: the queue was just emptied
    }
  }

  void closeAllLocked() {
    for (auto& [name, s] : subscribers) s->closeCh();
  }

  void cancelTimerLocked() {
    if (timer == 0) return;
    clock_.Cancel(timer);
    timer = 0;
  }

  const Duration period_;
  const Duration offset_;
  Clock& clock_;
};

// The handle given to a subscribing task: its state plus the ticker whose
// mutex guards that state.
class subscriber final : public Subscriber {
 public:
  subscriber(std::shared_ptr<ticker> owner, std::shared_ptr<subscriberState> state)
      : owner_(std::move(owner)), st_(std::move(state)) {}

  Chan<TimePoint> C() override {
    std::lock_guard<std::mutex> lk(owner_->mux);
    st_->started = true;
    return st_->ch;
  }

  const std::string& Name() const override { return st_->name; }

  void Nuke() override {
    std::lock_guard<std::mutex> lk(owner_->mux);
    st_->closeCh();
  }

  void NukeOnDroppedRate(int pct) override {
    std::lock_guard<std::mutex> lk(owner_->mux);
    if (pct <= 0) {
      st_->minSuccessPct = 0;
      st_->successPct.reset();
      return;
    }
    st_->minSuccessPct = pct;
    if (!st_->successPct) {
      st_->successPct.emplace();
      st_->lastTickLost = false;
    }
  }

  bool NukedByDroppedRate() override {
    std::lock_guard<std::mutex> lk(owner_->mux);
    return st_->nukedByLostTicks;
  }

  void SetPeriod(int64_t period, int64_t offset) override {
    std::lock_guard<std::mutex> lk(owner_->mux);
    subscriberState& s = *st_;
    bool changed = true;
    if (period <= 0) {
      s.period = 0;
      s.ticksToSkip = -1;
    } else {
      changed = period != s.period;
      s.period = period;
      s.ticksToSkip = offset >= 0 && offset < period ? period - offset - 1 : 0;
    }
    if (changed && s.started && !s.chClosed) {
      // A tick taken out now counts towards the new schedule.
      TimePoint waiting;
      if (s.ch.try_recv(waiting) == RecvStatus::value && s.ticksToSkip > 0) --s.ticksToSkip;
    }
  }

  void Unsubscribe() override {
    std::lock_guard<std::mutex> lk(owner_->mux);
    if (!st_->unsubscribed) {
      st_->unsubscribed = true;
      owner_->subscribers.erase(st_->name);
    }
    st_->closeCh();
    owner_->finishIfDoneLocked();
  }

 private:
  const std::shared_ptr<ticker> owner_;
  const std::shared_ptr<subscriberState> st_;
};

std::shared_ptr<Subscriber> ticker::subscribe(const std::string& name, bool dry) {
  std::lock_guard<std::mutex> lk(mux);
  int64_t carried = 0;
  if (auto it = subscribers.find(name); it != subscribers.end()) {
    subscriberState& old = *it->second;
    carried = old.dropped;
    old.closeCh();
    old.unsubscribed = true;  // its later Unsubscribe leaves the new entry alone
  }
  auto st = std::make_shared<subscriberState>(name, carried);
  if (stopChClosed || dry) st->closeCh();
  subscribers[name] = st;
  return std::make_shared<subscriber>(shared_from_this(), std::move(st));
}

}  // namespace

std::shared_ptr<Ticker> New(Duration period, Duration offset, Clock& clock) {
  if (period <= Duration::zero()) throw std::invalid_argument("polytick: period must be above zero");
  auto t = std::make_shared<ticker>(period, offset, clock);
  t->start();
  return t;
}

void DeliverForTesting(Ticker& t, TimePoint at) { dynamic_cast<ticker&>(t).deliver(at); }

}  // namespace lk::polytick
