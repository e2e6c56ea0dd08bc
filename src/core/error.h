// Error values returned beside results (Go style): an empty Error means success.
// Copies are cheap (shared, immutable representation); safe to pass between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace lk {

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string text, int code = 0);

  // An error whose text is "msg: " + cause's text and whose cause is `cause`.
  static Error Wrap(std::string_view msg, const Error& cause);

  explicit operator bool() const noexcept { return rep_ != nullptr; }

  // The error's text; empty when there is no error.
  const std::string& text() const noexcept;
  // Go's %v of an error: its text, or "<nil>" when there is none.
  std::string String() const;
  // An optional numeric code (0 when none was given).
  int code() const noexcept;
  // The wrapped error, or an empty Error.
  Error cause() const;
  // The innermost error of the wrapping chain (this error when it wraps nothing).
  Error root() const;

 private:
  struct Rep;
  std::shared_ptr<const Rep> rep_;
};

}  // namespace lk
