// The process-wide line writer. It puts a header ahead of each text, the
// local date and time ("2024/01/05 13:42:07 ") and, when source positions
// are on, the caller's file base name and line ("main.cpp:42: "), ends the
// line with a newline unless the text has one, and hands the whole line to
// the current Output in one call under its lock, so lines never interleave.
//
// All functions are thread-safe.
#pragma once

#include <memory>
#include "log/source_location.h"
#include <string_view>

#include "core/clock.h"
#include "log/level.h"

namespace lk::log {

// A destination of log lines. Write gets one whole line, header included and
// ending in a newline, and the level it was logged at (for destinations with
// priorities). The line writer serialises the calls. A line that cannot be
// written is lost; Write reports nothing.
class Output {
 public:
  virtual ~Output() = default;
  virtual void Write(LogLevel level, std::string_view line) = 0;
};

// Writes to file descriptor 2; the line writer's output at start.
std::unique_ptr<Output> StderrOutput();

// Replaces the output (not null) and returns the previous one, which no
// line is being written to any more once this returns.
std::unique_ptr<Output> SetOutput(std::unique_ptr<Output> out);

// The clock of line headers and of the fatal-exit watchdog; RealClock() at
// start. A clock set here must outlive its use.
void SetClock(Clock& clock);
Clock& LogClock();

// Switches the source position in the header on or off.
void SetSourcePositions(bool on);
bool SourcePositions();

// Writes `text` as one line: header, text, and a newline unless the text
// ends in one. `loc` is shown when source positions are on. No level test
// and no tag: the levelled functions of log.h add those.
void WriteLine(LogLevel level, std::string_view text,
               SourceLocation loc = SourceLocation::current());

}  // namespace lk::log
