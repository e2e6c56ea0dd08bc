// Logger: where the Elasticsearch client writes its error lines and request
// summaries. Lines arrive finished (already formatted); implementations must
// be thread-safe.
#pragma once

#include <memory>
#include <string_view>

namespace lk::elastic {

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Print(std::string_view line) const = 0;
};

// Forwards every line to the process-wide log at INFO, as the log package's
// Logger handle does with Printf.
std::shared_ptr<const Logger> ProcessLogger();

}  // namespace lk::elastic
