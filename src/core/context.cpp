/*
 * Makes the two context errors and tells which one applies to a context. No timer runs here: Err
 * compares the clock with the deadline when called.
 */
#include "core/context.h"

namespace lk {

Error ErrCanceled() {
  static const Error err("context canceled", kErrCanceled);
  return err;
}

Error ErrDeadlineExceeded() {
  static const Error err("context deadline exceeded", kErrDeadlineExceeded);
  return err;
}

bool IsContextError(const Error& err) { return err.code() == kErrCanceled || err.code() == kErrDeadlineExceeded; }

Context Context::WithTimeout(Duration d) {
  Context ctx;
  ctx.deadline = std::chrono::steady_clock::now() + d;
  return ctx;
}

Error Context::Err() const {
  // The signal is tested first, so a context both cancelled and past its deadline reports
  // ErrCanceled.
  if (done && done->closed()) return ErrCanceled();
  if (deadline && std::chrono::steady_clock::now() >= *deadline) return ErrDeadlineExceeded();
  return Error();
}

}  // namespace lk
