#include "aggregator/sender_state.h"

#include <fmt/format.h>

#include <span>

#include "aggregator/encode.h"
#include "core/select.h"

namespace lk::aggregator {

SenderState::SenderState(Client& client, Logger* logger, std::string_view loop,
                         std::string_view agentName, std::size_t capacity)
    : client_(client), logger_(logger), loop_(loop), capacity_(capacity) {
  if (!agentName.empty()) {
    self_metric_ =
        "agents." + telemetry::ScrubMetricNameComponent(agentName) + ".metrics_sent.count";
  }
  buf_.reserve(capacity_);
}

bool SenderState::Prepare(telemetry::Sample& s) {
  if (s.Points.empty()) return false;
  if (!self_metric_.empty()) {
    const double before = static_cast<double>(s.Points.size());
    s.Points.Put({self_metric_, before, telemetry::kTypeCount});
  }
  return true;
}

template <class ShortError>
bool SenderState::Write(std::string_view message, ShortError short_error) {
  const auto len = static_cast<std::int64_t>(message.size());
  cnt_bytes_ += len;
  std::int64_t n = 0;
  Error err = client_.Write(message, n);
  ++cnt_writes_;
  if (err) {
    last_error_ = std::move(err);
  } else if (n != len) {
    last_error_ = short_error(n);
  } else {
    return true;
  }
  ++cnt_write_errors_;
  return false;
}

void SenderState::SendPlain(const telemetry::Sample& s) {
  telemetry::Flatten(s, obs_);
  buf_.clear();
  for (const telemetry::Observation& o : obs_) {
    ++cnt_metrics_;
    encodeObservation(o.Host, o.Name, o.Type, o.Value, buf_);
    if (buf_.size() >= kPlainDatagramTarget) {
      WritePlain();
      buf_.clear();
    } else {
      buf_ += '\n';
    }
  }
  if (!buf_.empty()) WritePlain();
}

void SenderState::WritePlain() {
  Write(buf_, [&](std::int64_t n) {
    return Error(fmt::format("error sending packet ({} bytes) to aggregator: sent {} bytes",
                             buf_.size(), n));
  });
}

void SenderState::SendBinary(const telemetry::Sample& s) {
  telemetry::Flatten(s, obs_);
  buf_.resize(capacity_);  // within the reserved capacity: no allocation
  std::span<const telemetry::Observation> rest(obs_);
  while (!rest.empty()) {
    const BinbufResult r = encodeObservationsBinbuf(rest, std::span<char>(buf_.data(), capacity_));
    if (r.consumed == 0) {
      last_error_ = Error("encodeObservationsBinbuf returned 0");
      return;
    }
    rest = rest.subspan(r.consumed);
    if (r.skipped > 0) {
      last_error_ = Error(
          fmt::format("skipped {} metrics with names over {} bytes", r.skipped, kBinMaxNameSize));
    }
    if (r.message.empty()) continue;
    cnt_metrics_ += static_cast<std::int64_t>(r.encoded());
    const bool ok = Write(r.message, [&](std::int64_t n) {
      return Error(fmt::format("error sending {} metrics ({} bytes) to aggregator: sent {} bytes",
                               r.encoded(), r.message.size(), n));
    });
    if (!ok) client_.Reset();
  }
}

void SenderState::LogStatistics(bool exiting) {
  if (logger_ != nullptr) {
    logger_->Printf(
        "{}({}){}: cntMetrics={}  cntBytes={}  cntWrites={}  cntWriteErrors={} (last error: {})",
        loop_, client_.Addr(), exiting ? " (exiting)" : "", cnt_metrics_, cnt_bytes_, cnt_writes_,
        cnt_write_errors_, last_error_.String());
  }
  cnt_metrics_ = cnt_bytes_ = cnt_writes_ = cnt_write_errors_ = 0;
  last_error_ = Error();
}

void RunImmediateLoop(SenderState& state, Chan<telemetry::Sample>& metrics, Clock& clock, Duration period,
                      void (SenderState::*send)(const telemetry::Sample&)) {
  PeriodicTimer stats(clock, period);
  bool done = false;
  Select sel;
  sel.recv<telemetry::Sample>(metrics, [&](std::optional<telemetry::Sample> s) {
    if (!s) {
      state.LogStatistics(true);
      done = true;
    } else if (state.Prepare(*s)) {
      (state.*send)(*s);
    }
  });
  sel.recv<TimePoint>(stats.C(), [&](std::optional<TimePoint>) { state.LogStatistics(false); });
  while (!done) sel.wait();
}

}  // namespace lk::aggregator
