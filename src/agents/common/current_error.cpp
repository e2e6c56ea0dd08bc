/*
 * Compares each reported error with the one held from earlier calls to choose between a WARN line,
 * a DEBUG line and silence.
 */
#include "agents/common/current_error.h"

#include "log/log.h"

namespace lk::common {

currentError::currentError(std::string prefix, Duration interval, bool sticky, Clock& clock)
    : prefix_(std::move(prefix)), interval_(interval), sticky_(sticky), clock_(clock) {}

bool currentError::Update(const Error& err) {
  if (!err) {
    if (!sticky_ && held_) {
      held_ = false;
      lastErrCode_.clear();
      lastLog_ = Duration{};
    }
    return false;
  }
  // A nonzero code decides alone: two different texts with code 5 count as the same error.
  const std::string code = err.code() != 0 ? std::to_string(err.code()) : err.text();
  const Duration now = clock_.Monotonic();
  if (!held_ || code != lastErrCode_) {
    held_ = true;
    lastErrCode_ = code;
    lastLog_ = now;
    log::Warnf("{}{}", prefix_, err.text());
    return true;
  }
  if (interval_ == Duration::zero()) {
    log::Debugf("{}{}", prefix_, err.text());
  } else if (now - lastLog_ >= interval_) {
    log::Warnf("{}{}", prefix_, err.text());
    // Held-back repeats don't move this time, so a steady error is still logged once per interval.
    lastLog_ = now;
  }
  return false;
}

}  // namespace lk::common
