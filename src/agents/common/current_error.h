// currentError: keeps a repeating error from flooding the log. A new error
// is logged at WARN at once; the same error again only once `interval` has
// passed since its last line (at DEBUG every time with a zero interval).
//
// Not synchronised: one task owns a limiter.
#pragma once

#include <string>

#include "core/clock.h"
#include "core/error.h"

namespace lk::common {

class currentError {
 public:
  // `prefix` goes in front of every line ("ConnectToDB: "). A sticky
  // limiter keeps its last error when told that the error has gone, so
  // the same error coming back is still held back. `clock` must outlive
  // the limiter.
  currentError(std::string prefix, Duration interval, bool sticky, Clock& clock = RealClock());

  // Reports the current error (none: the error has gone). Errors are the
  // same when their codes are, or, without codes, their texts. Returns true
  // for an error other than the last one, which is logged at once.
  bool Update(const Error& err);

 private:
  std::string lastErrCode_;
  bool held_ = false;  // lastErrCode_ holds an error (its text may be empty)
  std::string prefix_;
  Duration lastLog_{};  // on the clock's monotonic scale
  Duration interval_;
  bool sticky_;
  Clock& clock_;
};

}  // namespace lk::common
