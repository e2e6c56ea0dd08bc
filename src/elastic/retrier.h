// Retrier: decides whether a failed request is tried again.
#pragma once

#include "core/clock.h"
#include "core/error.h"
#include "core/context.h"

namespace lk::elastic {

struct RetryDecision {
  Duration wait{0};    // pause before the next attempt
  bool retry = false;  // go ahead with another attempt
  Error err;           // ends the request with this error
};

// Implementations must be thread-safe: one retrier may serve every request.
class Retrier {
 public:
  virtual ~Retrier() = default;
  // `attempt` counts from 1; `err` is why the attempt failed.
  virtual RetryDecision Retry(const Context& ctx, int attempt, const Error& err) = 0;
};

// Never retries.
class StopRetrier : public Retrier {
 public:
  RetryDecision Retry(const Context&, int, const Error&) override { return {}; }
};

}  // namespace lk::elastic
