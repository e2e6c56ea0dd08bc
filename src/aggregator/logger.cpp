/*
 * Adapts the process-wide line writer to Logger: ordinary lines go out at Info level, while a
 * fatal line is written by a callback handed to log::ExitAfter with status 1.
 */
#include "aggregator/logger.h"

#include "log/linewriter.h"
#include "log/log.h"

namespace lk::aggregator {
namespace {

class LineWriter final : public Logger {
 protected:
  void Line(std::string_view text) override { log::WriteLine(log::LogLevel::Info, text); }
  [[noreturn]] void FatalLine(std::string_view text) override {
    log::ExitAfter(1, [&] { log::WriteLine(log::LogLevel::Fatal, text); });
  }
};

}  // namespace

Logger& LineWriterLogger() {
  static LineWriter* const logger = new LineWriter;  // used by senders until the process ends
  return *logger;
}

}  // namespace lk::aggregator
