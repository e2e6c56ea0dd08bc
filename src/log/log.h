// The process-wide levelled log.
//
// The *f functions take an fmt format text ({} placeholders, checked at
// compile time) and its values; the *ln functions take values that are
// joined by single spaces and end in a newline; Fatal concatenates its
// values, with a space between two neighbours when neither is text. Values
// of the value-list functions are shown as text::V shows them.
//
// A call emits a line when the current level is at least its own. The level
// test comes first: a call below its threshold formats nothing. A line reads
// "[TAG] text", or "[TAG] pid[N] text" when the current level is Info or
// more, behind the line writer's header (linewriter.h), whose source
// position names the file and line of the logging call.
//
// All functions are thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include "log/source_location.h"
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/core.h>

#include "core/error.h"
#include "core/text.h"
#include "log/level.h"
#include "log/linewriter.h"
#include "log/logfile/logfile.h"

namespace lk::log {

// Clamps `level` into Disabled..Source and makes it the current level.
// Source turns the header's source positions on and stores Debug; any other
// level turns them off.
void SetLevel(LogLevel level);
// The current level; never Source.
LogLevel Level();

// Sends the lines to the rotating file `path` (logfile::New with `opts`),
// keeping the header's flags. On failure returns New's error and keeps the
// current output. Meant for start-up, before tasks log.
Error UseLogfile(const std::string& path, const logfile::Options& opts = {});
// Sends the lines to syslog(3) with `tag` as the ident and a priority from
// the line's level (Fatal: LOG_CRIT, Error: LOG_ERR, Warn: LOG_WARNING,
// Info and Verbose: LOG_INFO, Debug: LOG_DEBUG). Meant for start-up.
Error UseSyslog(const std::string& tag);

// Runs `write`, then ends the process with `status` at once: no atexit
// handlers, no static destructors. A watchdog ends the process with the
// same status when `write` has not returned 5 seconds (on LogClock()) after
// the start, so a blocked output cannot keep a dying process alive.
[[noreturn]] void ExitAfter(int status, const std::function<void()>& write);

// A format text checked at compile time against the value types, carrying
// the position of the call that passed it.
template <class... Args>
class Format {
 public:
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  consteval Format(const S& s, SourceLocation loc = SourceLocation::current())
      : fmt_(s), loc_(loc) {}

  std::string Apply(Args&... args) const {
    return fmt::vformat(fmt::string_view(fmt_), fmt::make_format_args(args...));
  }
  const SourceLocation& loc() const { return loc_; }

 private:
  fmt::format_string<Args...> fmt_;
  SourceLocation loc_;
};

// The first value of a value-list call, carrying the position of the call.
// It refers to the caller's value and is valid for the duration of the call.
class Value {
 public:
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Value>)
  Value(const T& v, SourceLocation loc = SourceLocation::current())
      : value_(std::addressof(v)),
        text_(&TextOf<T>),
        is_text_(std::is_convertible_v<const T&, std::string_view>),
        loc_(loc) {}

  std::string Text() const { return text_(value_); }
  bool IsText() const { return is_text_; }
  const SourceLocation& loc() const { return loc_; }

 private:
  template <class T>
  static std::string TextOf(const void* v) {
    return text::V(*static_cast<const T*>(v));
  }

  const void* value_;
  std::string (*text_)(const void*);
  bool is_text_;
  SourceLocation loc_;
};

namespace detail {

inline std::atomic<int> current_level{static_cast<int>(LogLevel::Info)};

inline bool Enabled(LogLevel level) {
  return current_level.load(std::memory_order_relaxed) >= static_cast<int>(level);
}

// Adds the tag (and the pid from Info up) to `text` and writes the line.
void Emit(LogLevel level, std::string_view text, SourceLocation loc);

// Builds the text and emits it only when `level` is enabled.
template <class Build>
void Log(LogLevel level, const SourceLocation& loc, Build&& build) {
  if (Enabled(level)) Emit(level, build(), loc);
}

template <class T>
inline constexpr bool kIsText = std::is_convertible_v<const T&, std::string_view>;

// Values joined by single spaces, ending in a newline.
template <class... Rest>
std::string Sprintln(const Value& first, const Rest&... rest) {
  std::string s = first.Text();
  ((s += ' ', s += text::V(rest)), ...);
  s += '\n';
  return s;
}

// Values concatenated, a space between two neighbours when neither is text.
template <class... Rest>
std::string Sprint(const Value& first, const Rest&... rest) {
  std::string s = first.Text();
  bool prev_text = first.IsText();
  auto add = [&](const auto& v) {
    constexpr bool is_text = kIsText<std::remove_cvref_t<decltype(v)>>;
    if (!is_text && !prev_text) s += ' ';
    s += text::V(v);
    prev_text = is_text;
  };
  (add(rest), ...);
  return s;
}

}  // namespace detail

template <class... Args>
void Debugf(Format<std::type_identity_t<Args>...> f, Args&&... args) {
  detail::Log(LogLevel::Debug, f.loc(), [&] { return f.Apply(args...); });
}
template <class... Rest>
void Debugln(Value first, const Rest&... rest) {
  detail::Log(LogLevel::Debug, first.loc(), [&] { return detail::Sprintln(first, rest...); });
}

template <class... Args>
void Printf(Format<std::type_identity_t<Args>...> f, Args&&... args) {
  detail::Log(LogLevel::Info, f.loc(), [&] { return f.Apply(args...); });
}
template <class... Rest>
void Println(Value first, const Rest&... rest) {
  detail::Log(LogLevel::Info, first.loc(), [&] { return detail::Sprintln(first, rest...); });
}

template <class... Args>
void Warnf(Format<std::type_identity_t<Args>...> f, Args&&... args) {
  detail::Log(LogLevel::Warn, f.loc(), [&] { return f.Apply(args...); });
}
template <class... Rest>
void Warnln(Value first, const Rest&... rest) {
  detail::Log(LogLevel::Warn, first.loc(), [&] { return detail::Sprintln(first, rest...); });
}

// The Fatal functions write their line (none at Disabled) and end the
// process with status 1 at every level (ExitAfter).
template <class... Rest>
[[noreturn]] void Fatal(Value first, const Rest&... rest) {
  ExitAfter(1, [&] {
    detail::Log(LogLevel::Fatal, first.loc(), [&] { return detail::Sprint(first, rest...); });
  });
}
template <class... Args>
[[noreturn]] void Fatalf(Format<std::type_identity_t<Args>...> f, Args&&... args) {
  ExitAfter(1, [&] { detail::Log(LogLevel::Fatal, f.loc(), [&] { return f.Apply(args...); }); });
}
template <class... Rest>
[[noreturn]] void Fatalln(Value first, const Rest&... rest) {
  ExitAfter(1, [&] {
    detail::Log(LogLevel::Fatal, first.loc(), [&] { return detail::Sprintln(first, rest...); });
  });
}

}  // namespace lk::log
