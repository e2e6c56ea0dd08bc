/*
 * Turns samples into plain or binary messages, writes them through the client and keeps the
 * statistics of one loop. A sample passes through Prepare, which may add the self-metric, then
 * through SendPlain or SendBinary, which flatten it into the shared obs_ vector and report each
 * message to Count. LogStatistics prints and clears what Count gathered. RunImmediateLoop drives
 * this from a Select on one thread, so the reused buffers and the counters need no lock.
 */
#include "aggregator/sender_state.h"

#include <fmt/format.h>

#include <span>

#include "aggregator/encode.h"
#include "core/select.h"

namespace lk::aggregator {

SenderState::SenderState(Client& client, Logger* logger, std::string_view loop,
                         std::string_view agentName, std::size_t capacity)
    : client_(client), logger_(logger), loop_(loop), capacity_(capacity) {
  // The name is built once here; an empty self_metric_ later tells Prepare to add nothing.
  if (!agentName.empty()) {
    self_metric_ =
        "agents." + telemetry::ScrubMetricNameComponent(agentName) + ".metrics_sent.count";
  }
}

bool SenderState::Prepare(telemetry::Sample& s) {
  if (s.Points.empty()) return false;
  if (!self_metric_.empty()) {
    // Read before Put, so the metric does not count itself: a sample with 5 points reports 5.
    const double before = static_cast<double>(s.Points.size());
    s.Points.Put({self_metric_, before, telemetry::kTypeCount});
  }
  return true;
}

// short_error is a callable so that its text is formatted only for a short write, not for each
// message.
template <class ShortError>
void SenderState::Count(std::size_t size, Client::Written& w, ShortError short_error) {
  const auto len = static_cast<std::int64_t>(size);
  // Bytes and writes count attempts: a failed message of 500 bytes still adds 500 and 1.
  cnt_bytes_ += len;
  ++cnt_writes_;
  if (w.err) {
    last_error_ = std::move(w.err);
  } else if (w.count != len) {
    last_error_ = short_error(w.count);
  } else {
    return;
  }
  ++cnt_write_errors_;
}

void SenderState::SendPlain(const telemetry::Sample& s) {
  telemetry::Flatten(s, obs_);
  if (buf_.capacity() < capacity_) buf_.reserve(capacity_);  // once
  buf_.clear();
  for (const telemetry::Observation& o : obs_) {
    ++cnt_metrics_;
    encodeObservation(o.Host, o.Name, o.Type, o.Value, buf_);
    // Checked after a whole line is added, so lines are never split and a datagram can exceed the
    // target. With lines of 200 bytes the buffer reaches 200, 402 with one newline, then 602, and
    // is sent at 602.
    if (buf_.size() >= kPlainDatagramTarget) {
      WritePlain();
      buf_.clear();
    } else {
      buf_ += '\n';
    }
  }
  // Sends the remainder below the target; its last line keeps the trailing newline, unlike a
  // datagram sent from inside the loop.
  if (!buf_.empty()) WritePlain();
}

void SenderState::WritePlain() {
  Client::Written w;
  w.err = client_.Write(buf_, w.count);
  Count(buf_.size(), w, [&](std::int64_t n) {
    return Error(fmt::format("error sending packet ({} bytes) to aggregator: sent {} bytes",
                             buf_.size(), n));
  });
}

void SenderState::SendBinary(const telemetry::Sample& s) {
  // Every message of the sample is encoded first, back to back in one
  // buffer, then all are written with one WriteAll (one system call for
  // datagrams); the counters and the last error then follow the messages in
  // order, as if each had been written as soon as it was encoded.
  telemetry::Flatten(s, obs_);
  steps_.clear();
  size_t used = 0;
  std::span<const telemetry::Observation> rest(obs_);
  bool failed = false;  // an observation that fits no message: the rest of the sample is dropped
  while (!rest.empty()) {
    // Each step needs a full capacity_ of room after the bytes used so far: with 508 and a first
    // message of 500 bytes, the second step needs 1008. The resize may move the buffer, so steps
    // keep offsets, not pointers.
    if (batch_.size() < used + capacity_) batch_.resize(used + capacity_);
    const BinbufResult r = encodeObservationsBinbuf(rest, std::span<char>(batch_.data() + used, capacity_));
    // Nothing consumed means no progress, and the loop would spin forever. Messages encoded before
    // this point are still sent.
    if (r.consumed == 0) {
      failed = true;
      break;
    }
    rest = rest.subspan(r.consumed);
    steps_.push_back({used, r.message.size(), r.encoded(), r.skipped});
    used += r.message.size();
  }

  // The views are taken only now, when batch_ no longer grows and cannot move under them.
  messages_.clear();
  for (const Step& st : steps_) {
    if (st.size > 0) messages_.emplace_back(batch_.data() + st.offset, st.size);
  }
  client_.WriteAll(messages_, written_);

  // Index into written_, which has entries only for steps with a message. Sizes 300, 0, 200 give
  // two messages, so the third step reads written_[1].
  size_t m = 0;
  for (const Step& st : steps_) {
    // Recorded before Count, so a write error of the same step replaces it as last error. Skipped
    // names do not raise the write error count.
    if (st.skipped > 0) {
      last_error_ = Error(
          fmt::format("skipped {} metrics with names over {} bytes", st.skipped, kBinMaxNameSize));
    }
    if (st.size == 0) continue;
    cnt_metrics_ += static_cast<std::int64_t>(st.encoded);
    Count(st.size, written_[m++], [&](std::int64_t n) {
      return Error(fmt::format("error sending {} metrics ({} bytes) to aggregator: sent {} bytes",
                               st.encoded, st.size, n));
    });
  }
  // Set last, so it wins over the errors of the messages that were written.
  if (failed) last_error_ = Error("encodeObservationsBinbuf returned 0");
}

void SenderState::LogStatistics(bool exiting) {
  if (logger_ != nullptr) {
    logger_->Printf(
        "{}({}){}: cntMetrics={}  cntBytes={}  cntWrites={}  cntWriteErrors={} (last error: {})",
        loop_, client_.Addr(), exiting ? " (exiting)" : "", cnt_metrics_, cnt_bytes_, cnt_writes_,
        cnt_write_errors_, last_error_.String());
  }
  // The reset happens without a logger too, so each period starts from zero.
  cnt_metrics_ = cnt_bytes_ = cnt_writes_ = cnt_write_errors_ = 0;
  last_error_ = Error();
}

void RunImmediateLoop(SenderState& state, Chan<telemetry::Sample>& metrics, Clock& clock, Duration period,
                      void (SenderState::*send)(const telemetry::Sample&),
                      const SideWork& side) {
  PeriodicTimer stats(clock, period);
  bool done = false;
  // Shared by the queue and the side work. It is declared before sel and therefore outlives the
  // handlers that refer to it.
  const Emit take = [&](telemetry::Sample s) {
    if (state.Prepare(s)) (state.*send)(s);
  };
  Select sel;
  sel.recv<telemetry::Sample>(metrics, [&](std::optional<telemetry::Sample> s) {
    // An empty optional means the queue is closed and drained, so nothing is left unsent when the
    // exiting line is logged.
    if (!s) {
      state.LogStatistics(true);
      done = true;
    } else {
      take(std::move(*s));
    }
  });
  sel.recv<TimePoint>(stats.C(), [&](std::optional<TimePoint>) { state.LogStatistics(false); });
  if (side) side(sel, take);
  while (!done) sel.wait();
}

}  // namespace lk::aggregator
