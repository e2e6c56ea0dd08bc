/*
 * Interns metric names in one locked map whose nodes never move, so returned references stay valid
 * as it grows.
 */
#include "agents/sys/points.h"

#include <map>
#include <mutex>

namespace lk::sys {

const telemetry::MetricName& InternName(const std::string& text) {
  static std::mutex& mu = *new std::mutex;
  static auto& names = *new std::map<std::string, telemetry::MetricName, std::less<>>;  // never freed
  std::lock_guard<std::mutex> lk(mu);
  return names.try_emplace(text, text).first->second;
}

}  // namespace lk::sys
