/*
 * Holds an error's text, code and cause in one shared record, with a null pointer standing for
 * success. A wrap copies its cause's code outward, so code() answers without walking the chain
 * that root() follows.
 */
#include "core/error.h"

namespace lk {

struct Error::Rep {
  std::string text;
  int code = 0;
  Error cause;
};

Error::Error(std::string text, int code)
    : rep_(std::make_shared<Rep>(Rep{std::move(text), code, Error()})) {}

Error Error::Wrap(std::string_view msg, const Error& cause) {
  Error e;
  std::string text(msg);
  // With an empty cause the result is still an error: msg alone, with code 0.
  if (cause) {
    text += ": ";
    text += cause.text();
  }
  e.rep_ = std::make_shared<Rep>(Rep{std::move(text), cause.code(), cause});
  return e;
}

const std::string& Error::text() const noexcept {
  static const std::string empty;
  return rep_ ? rep_->text : empty;
}

std::string Error::String() const { return rep_ ? rep_->text : std::string("<nil>"); }

int Error::code() const noexcept { return rep_ ? rep_->code : 0; }

Error Error::cause() const { return rep_ ? rep_->cause : Error(); }

Error Error::root() const {
  Error e = *this;
  while (e.cause()) e = e.cause();
  return e;
}

}  // namespace lk
