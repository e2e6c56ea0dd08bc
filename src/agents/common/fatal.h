// Fatal exits with a status that names the cause, and the last-resort
// handling of an exception that escapes the entry.
//
// Every exit here writes one "[FATAL] pid[N] <text>" line through the line
// writer (none when the log level is Disabled) and ends the process with
// its status at once, through log::ExitAfter: a watchdog ends the process
// with the same status when writing the line has not finished within 5
// seconds. Callable from any thread.
#pragma once

#include <exception>
#include "log/source_location.h"
#include <string_view>
#include <type_traits>

#include "log/log.h"

namespace lk::common {

// The status of an exception that escaped the entry.
inline constexpr int kPanicStatus = 125;

// Writes "[FATAL] pid[N] <text>" (the pid at every level) when the level is
// at least Fatal; `loc` is shown at level Source.
void LogFatal(std::string_view text, const log::SourceLocation& loc = log::SourceLocation::current());

// Values joined by single spaces and ended by a newline (as log::Fatalln),
// then the end of the process with `status`.
template <class... Rest>
[[noreturn]] void Fatalln(int status, log::Value first, const Rest&... rest) {
  log::ExitAfter(status, [&] {
    if (log::detail::Enabled(log::LogLevel::Fatal)) LogFatal(log::detail::Sprintln(first, rest...), first.loc());
  });
}

// The formatted text (as log::Fatalf), then the end of the process with `status`.
template <class... Args>
[[noreturn]] void Fatalf(int status, log::Format<std::type_identity_t<Args>...> f, Args&&... args) {
  log::ExitAfter(status, [&] {
    if (log::detail::Enabled(log::LogLevel::Fatal)) LogFatal(f.Apply(args...), f.loc());
  });
}

// For the entry's outermost handler: without an exception (null) does
// nothing; otherwise writes "PANIC: <value> <stack>\n" (the exception's
// value and the stack of its throw point when known, robustly/panic.h) and
// ends the process with kPanicStatus. Call it in the thread that caught `e`:
//   try { Entry(); } catch (...) { common::CatchPanic(std::current_exception()); }
void CatchPanic(const std::exception_ptr& e, const log::SourceLocation& loc = log::SourceLocation::current());

// Makes an exception that escapes any task's body (core/task.h) end the
// process as CatchPanic does: the "PANIC:" line with the throw site's stack,
// status kPanicStatus. Tasks under the robust runner catch their own.
void CatchTaskPanics();

}  // namespace lk::common
