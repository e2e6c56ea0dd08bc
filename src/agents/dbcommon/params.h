// Connection parameters of a database agent: a map from key to value with
// the keys "host", "port", "user", "pass", "db", "source" (and a driver's
// own, such as "sslEnabled" and "apiKey"). A missing key reads as the empty
// text.
#pragma once

#include <map>
#include <string>

namespace lk::common {

using Params = std::map<std::string, std::string>;

// The value under `key`, or the empty text.
inline const std::string& Get(const Params& p, const std::string& key) {
  static const std::string kEmpty;
  const auto it = p.find(key);
  return it == p.end() ? kEmpty : it->second;
}

// The keys whose values are secrets: "pass" and "apiKey". Log lines and
// reports show them masked (MaskedPassword, dsn.h).
inline bool IsSecretKey(const std::string& key) { return key == "pass" || key == "apiKey"; }

}  // namespace lk::common
