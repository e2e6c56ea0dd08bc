/*
 * Splits a host and port text at its last colon, writing the outputs only on success.
 */
#include "agents/dbcommon/binding.h"

#include "core/text.h"

namespace lk::metricagent {

Error GetHostPortFromBinding(std::string_view text, std::string& host, std::string& port) {
  if (text.find(',') != std::string_view::npos) return Error("unexpected ','");
  // The last colon is used so that "[::1]:80" gives "[::1]" and "80".
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon == text.size() - 1) return Error("expected ':'");
  const std::string_view h = text::TrimSpace(text.substr(0, colon));
  const std::string_view p = text::TrimSpace(text.substr(colon + 1));
  if (h.empty() || p.empty()) return Error("extra spaces");
  host = std::string(h);
  port = std::string(p);
  return Error();
}

}  // namespace lk::metricagent
