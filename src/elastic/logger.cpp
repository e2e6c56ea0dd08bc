/*
 * Passes the client's finished log lines on to the process log through one shared logger, created
 * on first use.
 */
#include "elastic/logger.h"

#include "log/logger.h"

namespace lk::elastic {
namespace {

class ProcessLog : public Logger {
 public:
  // The line is an argument, not the format, so braces in it are printed as they stand.
  void Print(std::string_view line) const override { handle_.Printf("{}", line); }

 private:
  log::Logger handle_;
};

}  // namespace

std::shared_ptr<const Logger> ProcessLogger() {
  static const auto logger = std::make_shared<const ProcessLog>();
  return logger;
}

}  // namespace lk::elastic
