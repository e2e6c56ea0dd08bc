// One ticker delivery pass to 20 started subscriptions. The passes are run
// directly (DeliverForTesting) on a ticker whose own timer never fires.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/polytick/polytick.h"

namespace lk::polytick {
namespace {

constexpr int kSubscribers = 20;

// A ticker with kSubscribers started subscriptions, each read by a thread
// that runs `onTick` per received tick; everything ends with the object.
class Fanout {
 public:
  explicit Fanout(bool consume, Chan<int> acks = Chan<int>(kSubscribers))
      : clock_(TimePoint(std::chrono::seconds(1700000000))),
        ticker_(New(std::chrono::hours(1), Duration(-1), clock_)),  // first timer tick an hour away
        now_(clock_.Now()) {
    for (int i = 0; i < kSubscribers; ++i) {
      auto s = ticker_->Subscribe("task" + std::to_string(i));
      auto ch = s->C();
      subs_.push_back(s);
      if (consume) {
        readers_.emplace_back([ch, acks] {
          while (ch.recv()) acks.try_send(1);
        });
      }
    }
  }
  ~Fanout() {
    ticker_->Stop();
    for (auto& r : readers_) r.join();
    for (auto& s : subs_) s->Unsubscribe();
  }

  void Deliver() {
    now_ += std::chrono::seconds(1);
    DeliverForTesting(*ticker_, now_);
  }
  Ticker& ticker() { return *ticker_; }

 private:
  FakeClock clock_;
  std::shared_ptr<Ticker> ticker_;
  TimePoint now_;
  std::vector<std::shared_ptr<Subscriber>> subs_;
  std::vector<std::thread> readers_;
};

// Back-to-back passes while 20 threads read their queues: what a delivery
// costs the ticking task, including waking the readers. Readers that have
// not yet taken the previous tick lose it (counted in dropped/pass).
void BM_Deliver20Consuming(benchmark::State& state) {
  Fanout f(true);
  for (auto _ : state) f.Deliver();
  state.counters["dropped/pass"] =
      benchmark::Counter(static_cast<double>(f.ticker().Dropped()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Deliver20Consuming)->UseRealTime();

// A pass followed by waiting until all 20 readers have taken their tick, as
// at one tick per second: the fan-out latency of one tick.
void BM_Deliver20UntilAllRead(benchmark::State& state) {
  Chan<int> acks(kSubscribers);
  Fanout f(true, acks);
  for (auto _ : state) {
    f.Deliver();
    for (int i = 0; i < kSubscribers; ++i) acks.recv();
  }
  state.counters["dropped/pass"] =
      benchmark::Counter(static_cast<double>(f.ticker().Dropped()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Deliver20UntilAllRead)->UseRealTime();

// A pass over 20 started subscriptions that nobody reads: every delivery
// takes the unread tick out and puts the new one in, with no reader to wake.
void BM_Deliver20Unread(benchmark::State& state) {
  Fanout f(false);
  for (auto _ : state) f.Deliver();
}
BENCHMARK(BM_Deliver20Unread);

}  // namespace
}  // namespace lk::polytick
