/*
 * Writes FATAL lines and ends the process on an escaped exception. The task handler goes through
 * CatchPanic, so tasks and the entry end alike.
 */
#include "agents/common/fatal.h"

#include <unistd.h>

#include <fmt/format.h>

#include "agents/robustly/panic.h"
#include "core/task.h"
#include "log/linewriter.h"

namespace lk::common {

void LogFatal(std::string_view text, const log::SourceLocation& loc) {
  if (!log::detail::Enabled(log::LogLevel::Fatal)) return;
  log::WriteLine(log::LogLevel::Fatal,
                 fmt::format("[{}] pid[{}] {}", log::String(log::LogLevel::Fatal), ::getpid(), text), loc);
}

void CatchPanic(const std::exception_ptr& e, const log::SourceLocation& loc) {
  if (!e) return;
  // Describing the exception inside the callback puts that work under ExitAfter's time limit too.
  log::ExitAfter(kPanicStatus, [&] {
    const robustly::Panic p = robustly::Describe(e);
    LogFatal("PANIC: " + p.value + " " + p.stack + "\n", loc);
  });
}

void CatchTaskPanics() {
  SetPanicHandler([](const std::exception_ptr& e) { CatchPanic(e); });
}

}  // namespace lk::common
