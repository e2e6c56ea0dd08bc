// Context: what ends a request early, in the manner of Go's context.Context.
// A default Context never ends. `done` is closed by the caller to cancel every
// request that uses the context; `deadline` (monotonic clock) ends them when it
// passes. Requests check a context with a `done` signal at least every 20 ms.
//
// Copies share the signal; reading a Context from several threads is safe.
#pragma once

#include <chrono>
#include <optional>

#include "core/chan.h"
#include "core/clock.h"
#include "core/error.h"

namespace lk {

// Codes of the two context errors; they survive Error::Wrap.
inline constexpr int kErrCanceled = 0x4c4b0101;
inline constexpr int kErrDeadlineExceeded = 0x4c4b0102;

// "context canceled"
Error ErrCanceled();
// "context deadline exceeded"
Error ErrDeadlineExceeded();
// Whether `err` is, or wraps, one of the two context errors.
bool IsContextError(const Error& err);

struct Context {
  std::optional<Signal> done;
  std::optional<std::chrono::steady_clock::time_point> deadline;

  // A context that ends `d` from now.
  static Context WithTimeout(Duration d);
  // ErrCanceled once `done` is closed, ErrDeadlineExceeded once the deadline
  // has passed, else no error.
  Error Err() const;
};

}  // namespace lk
