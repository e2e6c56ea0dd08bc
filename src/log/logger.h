// Logger: a stateless handle on the process-wide log functions (log.h), for
// components that take a logger. Copies are interchangeable; thread-safe.
// Source positions name the caller of the handle.
//
// Operations without a process-wide twin:
// - Debug, Print, Warn build their text like Fatal (values concatenated, a
//   space between two neighbours when neither is text) and log it at Debug,
//   Info and Warn.
// - Panic, Panicf, Panicln build their text like Fatal, Fatalf and Fatalln,
//   log it at Error ("[ERROR]") and then throw std::runtime_error with that
//   text: a programming error that the robust runner catches, not an exit.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "log/log.h"

namespace lk::log {

class Logger {
 public:
  template <class... Args>
  void Debugf(Format<std::type_identity_t<Args>...> f, Args&&... args) const {
    lk::log::Debugf(f, std::forward<Args>(args)...);
  }
  template <class... Rest>
  void Debugln(Value first, const Rest&... rest) const {
    lk::log::Debugln(first, rest...);
  }
  template <class... Rest>
  void Debug(Value first, const Rest&... rest) const {
    detail::Log(LogLevel::Debug, first.loc(), [&] { return detail::Sprint(first, rest...); });
  }

  template <class... Args>
  void Printf(Format<std::type_identity_t<Args>...> f, Args&&... args) const {
    lk::log::Printf(f, std::forward<Args>(args)...);
  }
  template <class... Rest>
  void Println(Value first, const Rest&... rest) const {
    lk::log::Println(first, rest...);
  }
  template <class... Rest>
  void Print(Value first, const Rest&... rest) const {
    detail::Log(LogLevel::Info, first.loc(), [&] { return detail::Sprint(first, rest...); });
  }

  template <class... Args>
  void Warnf(Format<std::type_identity_t<Args>...> f, Args&&... args) const {
    lk::log::Warnf(f, std::forward<Args>(args)...);
  }
  template <class... Rest>
  void Warnln(Value first, const Rest&... rest) const {
    lk::log::Warnln(first, rest...);
  }
  template <class... Rest>
  void Warn(Value first, const Rest&... rest) const {
    detail::Log(LogLevel::Warn, first.loc(), [&] { return detail::Sprint(first, rest...); });
  }

  template <class... Rest>
  [[noreturn]] void Fatal(Value first, const Rest&... rest) const {
    lk::log::Fatal(first, rest...);
  }
  template <class... Args>
  [[noreturn]] void Fatalf(Format<std::type_identity_t<Args>...> f, Args&&... args) const {
    lk::log::Fatalf(f, std::forward<Args>(args)...);
  }
  template <class... Rest>
  [[noreturn]] void Fatalln(Value first, const Rest&... rest) const {
    lk::log::Fatalln(first, rest...);
  }

  template <class... Rest>
  [[noreturn]] void Panic(Value first, const Rest&... rest) const {
    Raise(detail::Sprint(first, rest...), first.loc());
  }
  template <class... Args>
  [[noreturn]] void Panicf(Format<std::type_identity_t<Args>...> f, Args&&... args) const {
    Raise(f.Apply(args...), f.loc());
  }
  template <class... Rest>
  [[noreturn]] void Panicln(Value first, const Rest&... rest) const {
    Raise(detail::Sprintln(first, rest...), first.loc());
  }

 private:
  [[noreturn]] static void Raise(const std::string& text, const SourceLocation& loc) {
    detail::Log(LogLevel::Error, loc, [&] { return text; });
    throw std::runtime_error(text);
  }
};

}  // namespace lk::log
