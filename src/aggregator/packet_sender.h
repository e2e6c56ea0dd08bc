// The pacing state of the binary datagram loop (sendBinaryToAggregatorPacket).
//
// Wall-clock seconds are split into a release window, the first 725 ms, and
// the rest. A sample whose second has passed is sent at once. A sample of the
// current second that arrives inside the window waits in the pending queue;
// the 29 ms pacing ticks release pending samples in arrival order, in
// proportion to the part of the window that has passed (the running average
// of points per second spread over the window, at most ~6 % of the average
// more per tick, at least one sample per tick). The first tick after the
// window, a sample arriving after it, or the end of the loop flushes every
// pending sample. Ticks in the first 29 ms of a second do nothing.
//
// Client, logger and clock must outlive the PacketSender.
//
// The loop calls the On* operations from its one thread; not thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

#include "aggregator/client.h"
#include "aggregator/logger.h"
#include "aggregator/sender_state.h"
#include "core/clock.h"
#include "core/telemetry/telemetry.h"

namespace lk::aggregator {

inline constexpr Duration kPacingPeriod = std::chrono::milliseconds(29);
inline constexpr Duration kReleaseWindow = std::chrono::milliseconds(725);

class PacketSender {
 public:
  PacketSender(Client& client, Logger* logger, std::string_view agentName, Clock& clock);

  // A sample from the metric queue: prepared (self-metric), then sent,
  // queued or sent after a flush, by the wall-clock time.
  void OnSample(telemetry::Sample s);
  // A pacing tick: releases pending samples by the wall-clock time.
  void OnPacingTick();
  // The statistics timer: logs the statistics line and resets the counters.
  void OnStatistics();
  // The metric queue is closed: flushes every pending sample and logs the
  // exiting statistics line.
  void Finish();

  std::size_t Pending() const { return pending_.size(); }
  double Average() const { return average_; }

 private:
  void Release(bool flush_all, Duration elapsed);
  void Send(const telemetry::Sample& s) { state_.SendBinary(s); }

  SenderState state_;
  Clock& clock_;
  std::deque<telemetry::Sample> pending_;
  std::int64_t queued_points_ = 0;    // points queued since the last average update
  std::int64_t released_points_ = 0;  // points released since the last full flush
  double average_ = 100.0;            // points per second
};

}  // namespace lk::aggregator
