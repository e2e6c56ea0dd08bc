#include "aggregator/packet_sender.h"

#include <algorithm>
#include <random>

#include "aggregator/sender.h"
#include "aggregator/sender_setup.h"
#include "core/select.h"

namespace lk::aggregator {
namespace {

struct WallTime {
  telemetry::Ts seconds;  // since the Unix epoch, wrapped to 32 bits
  Duration within;        // nanoseconds within the second
};

WallTime Split(TimePoint t) {
  const auto since = t.time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  return {static_cast<telemetry::Ts>(secs.count()), since - secs};
}

}  // namespace

PacketSender::PacketSender(Client& client, Logger* logger, std::string_view agentName, Clock& clock)
    : state_(client, logger, "sendBinaryToAggregatorPacket", agentName, kDatagramMessageSize),
      clock_(clock) {}

void PacketSender::OnSample(telemetry::Sample s) {
  if (!state_.Prepare(s)) return;
  const WallTime now = Split(clock_.Now());
  if (s.Timestamp < now.seconds) {
    Send(s);
    return;
  }
  if (now.within < kReleaseWindow) {
    queued_points_ += static_cast<std::int64_t>(s.Points.size());
    pending_.push_back(std::move(s));
    return;
  }
  if (!pending_.empty()) Release(true, Duration::zero());
  if (queued_points_ != 0) {
    average_ = (static_cast<double>(queued_points_) + 14 * average_) / 15;
    queued_points_ = 0;
  }
  Send(s);
}

void PacketSender::OnPacingTick() {
  const Duration n = Split(clock_.Now()).within;
  if (n > kPacingPeriod) Release(n > kReleaseWindow, n - kPacingPeriod);
}

void PacketSender::OnStatistics() { state_.LogStatistics(false); }

void PacketSender::Finish() {
  Release(true, Duration::zero());
  state_.LogStatistics(true);
}

void PacketSender::Release(bool flush_all, Duration elapsed) {
  if (pending_.empty()) return;
  if (flush_all) {
    for (const telemetry::Sample& s : pending_) Send(s);
    pending_.clear();
    released_points_ = 0;
    return;
  }
  const double fraction =
      static_cast<double>(elapsed.count()) / static_cast<double>(kReleaseWindow.count());
  const auto target =
      static_cast<std::int64_t>(fraction * average_ - static_cast<double>(released_points_));
  const std::int64_t cap = (static_cast<std::int64_t>(3 * average_) + 25) / 50;
  const std::int64_t budget = released_points_ + std::min(target, cap);
  do {
    released_points_ += static_cast<std::int64_t>(pending_.front().Points.size());
    Send(pending_.front());
    pending_.pop_front();
  } while (!pending_.empty() && released_points_ < budget);
}

void sendBinaryToAggregatorPacket(Chan<telemetry::Sample> metrics, Logger* logger, Client& client,
                                  const std::string& agentName, Clock& clock, const SideWork& side) {
  PacketSender sender(client, logger, agentName, clock);
  PeriodicTimer stats(clock, kStatisticsPeriod);
  {
    // Senders of many agents start at different phases of the pacing period.
    // The delay timer is armed even for a zero delay, so every start waits
    // on the clock the same way.
    std::mt19937_64 rng(static_cast<std::uint64_t>(clock.Now().time_since_epoch().count()));
    std::uniform_int_distribution<Duration::rep> delay(0, kPacingPeriod.count() - 1);
    Timer start(clock, Duration(delay(rng)));
    start.C().recv();
  }
  // Pacing ticks fall every 29 ms from here on, as a periodic timer started
  // now would fire. A tick with nothing pending does nothing, and neither
  // does one in the first 29 ms of a second, so the loop only waits for a
  // tick while samples are held, and sleeps through the do-nothing ones.
  const TimePoint origin = clock.Now();
  auto nextTickAfter = [origin](TimePoint t) {
    TimePoint tick = origin + ((t - origin) / kPacingPeriod + 1) * kPacingPeriod;
    while (Split(tick).within <= kPacingPeriod) tick += kPacingPeriod;
    return tick;
  };
  TimePoint nextTick = nextTickAfter(origin);  // the first pacing tick not handled yet

  bool done = false;
  const Emit take = [&sender](telemetry::Sample s) { sender.OnSample(std::move(s)); };
  Select sel;
  sel.recv<telemetry::Sample>(metrics, [&](std::optional<telemetry::Sample> s) {
    if (!s) {
      sender.Finish();
      done = true;
    } else {
      take(std::move(*s));
    }
  });
  sel.recv<TimePoint>(stats.C(), [&](std::optional<TimePoint>) { sender.OnStatistics(); });
  if (side) side(sel, take);
  while (!done) {
    if (sender.Pending() == 0) {
      sel.wait();
      nextTick = nextTickAfter(clock.Now());
    } else if (clock.Now() >= nextTick) {
      sender.OnPacingTick();
      nextTick = nextTickAfter(clock.Now());
    } else {
      clock.WaitUntil(sel, nextTick);
    }
  }
}

}  // namespace lk::aggregator
