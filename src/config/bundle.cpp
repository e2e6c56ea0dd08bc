/*
 * Turns the name of a chosen set into option values: Set records the choice, and get splits that
 * set's settings afresh on each call.
 */
#include "config/bundle.h"

#include "core/text.h"

namespace lk::config {

Error Bundle::Set(std::string_view text) {
  const std::string name(text);
  if (!Has(name)) return Error("unknown bundle " + text::Quote(name));
  selected_ = name;
  return Error();
}

std::map<std::string, std::string> Bundle::get() const {
  std::map<std::string, std::string> out;
  const auto it = sets_.find(selected_);
  if (selected_.empty() || it == sets_.end()) return out;
  for (const std::string& setting : it->second) {
    const size_t eq = setting.find('=');
    if (eq == std::string::npos) {
      out[setting] = "true";
    } else {
      // A name repeated within the set keeps its last value.
      out[setting.substr(0, eq)] = setting.substr(eq + 1);
    }
  }
  return out;
}

}  // namespace lk::config
