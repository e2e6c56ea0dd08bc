// polytick: one periodic timer, aligned to the wall clock, feeding any number
// of named subscriptions. Each subscription has a tick queue of capacity 1;
// delivery never waits, so a subscriber that has not taken its previous tick
// loses it and the loss is counted (per subscription and in total).
//
// Stopping the ticker closes every tick queue, which tells the periodic tasks
// to end; the finish signal closes once the ticker is stopped and the last
// subscription has been unsubscribed.
//
// Thread safety: every operation of Ticker and Subscriber may be called from
// any thread. One mutex per ticker guards the ticker and all its
// subscriptions; delivery holds it for one pass over the subscriptions and
// only uses non-blocking queue operations under it. The ticker has no thread
// of its own: deliveries run on the clock's timer thread.
//
// Ownership: New returns a shared handle. The ticker's armed timer keeps the
// ticker alive until it is stopped; dropping every handle does not stop it.
// A Subscriber handle keeps its ticker alive. A subscription stays in the
// ticker (and holds the finish signal open) until Unsubscribe is called or a
// same-named subscription replaces it; dropping the handle does neither.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/chan.h"
#include "core/clock.h"

namespace lk::polytick {

class Subscriber {
 public:
  virtual ~Subscriber() = default;

  // The tick queue: one time point per delivered tick; closed when the
  // subscription is unsubscribed, replaced, stopped or nuked. The first call
  // marks the subscription started: only started subscriptions receive ticks.
  // Callers only receive from it.
  virtual Chan<TimePoint> C() = 0;
  // The subscription's name (fixed at creation; needs no lock).
  virtual const std::string& Name() const = 0;
  // Closes the tick queue now. The subscription keeps its name in the ticker
  // until Unsubscribe.
  virtual void Nuke() = 0;
  // Turns the lost-tick limit on (pct above 0) or off (0 or less): once 32
  // delivery attempts are recorded, a lost tick that brings the share of
  // delivered attempts among the last 32 below pct percent closes the tick
  // queue. A run of consecutive losses counts as one lost attempt.
  virtual void NukeOnDroppedRate(int pct) = 0;
  // Whether the lost-tick limit closed the tick queue.
  virtual bool NukedByDroppedRate() = 0;
  // Delivers one tick in every `period` ticks (0 or less: none), the next one
  // `period` - `offset` ticks from now when 0 <= offset < period, else on the
  // next tick. A changed period also discards a tick waiting in the queue.
  virtual void SetPeriod(int64_t period, int64_t offset) = 0;
  // Removes the subscription from the ticker (unless a same-named one has
  // replaced it) and closes its tick queue. Idempotent.
  virtual void Unsubscribe() = 0;
};

class Ticker {
 public:
  virtual ~Ticker() = default;

  // Ticks lost over all subscriptions since creation.
  virtual int64_t Dropped() = 0;
  // Each current subscription's lost ticks under its name, plus "ticker" with
  // the total (which wins over a subscription named "ticker").
  virtual std::map<std::string, int64_t> DroppedDetails() = 0;
  // A subscription whose tick queue is closed from the start: it never
  // receives a tick but holds its name and the finish signal until
  // Unsubscribe.
  virtual std::shared_ptr<Subscriber> DrySubscribe(const std::string& name) = 0;
  // Closed once the ticker is stopped and no subscription is left.
  virtual Signal FinishCh() = 0;
  virtual bool IsSubscribed(const std::string& name) = 0;
  // Stops ticking and closes every tick queue; later calls do nothing. Once
  // Stop has returned the ticker no longer uses its clock.
  virtual void Stop() = 0;
  // Closed by Stop.
  virtual Signal StopCh() = 0;
  virtual bool Stopped() = 0;
  // A new subscription under `name`. A subscription already holding the name
  // is replaced: its queue is closed, its lost-tick count carries over to the
  // new one, and its later Unsubscribe leaves the new one alone. After Stop
  // the new subscription's queue is closed at once.
  virtual std::shared_ptr<Subscriber> Subscribe(const std::string& name) = 0;
  // Stops the ticker when `cancel` is closed (watched by a task of its own,
  // which ends with whichever comes first). Returns this ticker.
  virtual std::shared_ptr<Ticker> WithContext(Signal cancel) = 0;
  // "polytick.ticker{subscribers:{a(chClosed:false),b(chClosed:true)},
  // stopChClosed:false, finishChClosed:false, dropped:0}", names sorted.
  virtual std::string String() = 0;
};

// Starts a ticker that ticks every `period` (above zero; otherwise
// std::invalid_argument). With `offset` zero or more the first tick comes
// when the wall-clock time modulo `period` equals `offset` (right away when
// it already does), stamped with the current time, and later ticks follow
// every `period` stamped with the timer's time; period 1s with offset 1s puts
// every tick on a whole second. With a negative offset the first tick comes
// one period after creation. Returns before the first tick can reach a
// subscription. `clock` must outlive the ticker's use of it, that is until
// Stop has returned.
std::shared_ptr<Ticker> New(Duration period, Duration offset, Clock& clock = RealClock());

// For benchmarks only: one delivery pass stamped `at`, exactly as a timer tick
// would run it, on a ticker made by New.
void DeliverForTesting(Ticker& ticker, TimePoint at);

}  // namespace lk::polytick
