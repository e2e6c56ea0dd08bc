// The line logger of the sending loops. The loops take a Logger*; a null
// pointer silences their lines (and makes a failed client creation throw
// instead of ending the process).
//
// Implementations must be thread-safe.
#pragma once

#include <fmt/core.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "core/text.h"

namespace lk::aggregator {

class Logger {
 public:
  virtual ~Logger() = default;

  // Formats with fmt ({} placeholders) and writes one line.
  template <class... Args>
  void Printf(fmt::format_string<Args...> f, Args&&... args) {
    Line(fmt::format(f, std::forward<Args>(args)...));
  }

  // Joins the values (text::V forms) with single spaces, adds a newline,
  // writes the line and ends the process with status 1.
  template <class... Values>
  [[noreturn]] void Fatalln(const Values&... values) {
    std::string s;
    bool first = true;
    ((s += first ? "" : " ", s += text::V(values), first = false), ...);
    s += '\n';
    FatalLine(s);
    std::abort();  // FatalLine does not return; the compiler cannot see that through a virtual call
  }

 protected:
  // One line of text; the implementation adds its header.
  virtual void Line(std::string_view text) = 0;
  // Writes the line, then ends the process (status 1). Must not return.
  [[noreturn]] virtual void FatalLine(std::string_view text) = 0;
};

// The process-wide line writer (log/linewriter.h) as a Logger: lines carry
// the date-and-time header but no level tag and no process id.
Logger& LineWriterLogger();

}  // namespace lk::aggregator
