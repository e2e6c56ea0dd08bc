// What every sending loop keeps: the client, the message buffers (grown to
// the largest sample seen, then reused), the reused observation vector, the
// self-metric name and the statistics. Owned and used by one sender task; not
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "aggregator/client.h"
#include "aggregator/logger.h"
#include "aggregator/side_work.h"
#include "core/chan.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/telemetry/telemetry.h"

namespace lk::aggregator {

// Message capacities: plain datagram buffer, binary stream message, binary datagram.
inline constexpr std::size_t kPlainBufferSize = 1016;
inline constexpr std::size_t kStreamMessageSize = 7735;
inline constexpr std::size_t kDatagramMessageSize = 508;
// A plain datagram is sent once its lines reach this many bytes.
inline constexpr std::size_t kPlainDatagramTarget = 508;

class SenderState {
 public:
  // `loop` names the loop in the statistics lines (a literal: it is kept,
  // not copied); `capacity` is the size of the message buffer. `logger` may
  // be null (no lines). `client` and `logger` must outlive the state.
  SenderState(Client& client, Logger* logger, std::string_view loop, std::string_view agentName,
              std::size_t capacity);

  // Adds the self-metric (agents.<agent>.metrics_sent.count, kind 'c', the
  // number of points before the addition) unless the agent name is empty.
  // Returns false, changing nothing, when the sample has no points.
  bool Prepare(telemetry::Sample& s);

  // Sends the points of a prepared sample as binary messages of at most
  // `capacity` bytes, all with one Client::WriteAll; a failed write resets
  // the client.
  void SendBinary(const telemetry::Sample& s);
  // Sends the points of a prepared sample as plain lines, joined by "\n",
  // in datagrams of about kPlainDatagramTarget bytes. Throws
  // UnimplementedTypeError for a kind the plain protocol lacks.
  void SendPlain(const telemetry::Sample& s);

  // Logs the statistics line ("... (exiting)" when `exiting`) and resets
  // the counters.
  void LogStatistics(bool exiting);

 private:
  // Counts one written message of `size` bytes; a failed or short write
  // counts as an error and becomes the last error (short_error(count) for a
  // short one).
  template <class ShortError>
  void Count(std::size_t size, Client::Written& w, ShortError short_error);
  void WritePlain();

  // One encoding step of SendBinary: a message at `offset` in batch_ (size 0
  // when every observation of the step was skipped).
  struct Step {
    std::size_t offset;
    std::size_t size;
    std::size_t encoded;
    std::size_t skipped;
  };

  Client& client_;
  Logger* logger_;
  std::string_view loop_;
  std::string self_metric_;  // empty when there is no agent name
  std::size_t capacity_;
  std::string buf_;    // the plain sender's message; reserved once
  std::string batch_;  // the binary messages of one sample, back to back
  std::vector<Step> steps_;
  std::vector<std::string_view> messages_;
  std::vector<Client::Written> written_;
  std::vector<telemetry::Observation> obs_;

  std::int64_t cnt_metrics_ = 0;
  std::int64_t cnt_bytes_ = 0;
  std::int64_t cnt_writes_ = 0;
  std::int64_t cnt_write_errors_ = 0;
  Error last_error_;
};

// The loop of the senders that send each sample at once: every sample from
// `metrics` is prepared and sent with `send` (SendPlain or SendBinary), the
// statistics line is logged every `period`, and when the queue is closed and
// drained the exiting line is logged and the loop returns. `side` (may be
// empty) adds its cases to the loop's Select; its samples are sent alike.
void RunImmediateLoop(SenderState& state, Chan<telemetry::Sample>& metrics, Clock& clock, Duration period,
                      void (SenderState::*send)(const telemetry::Sample&),
                      const SideWork& side);

}  // namespace lk::aggregator
