// The text of an operating-system error number in the form the agent's log
// lines use: the C library's message with a lower-case first letter
// ("connection refused", "no such file or directory").
#pragma once

#include <cctype>
#include <cstring>
#include <string>

namespace lk::aggregator {

inline std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace lk::aggregator
