/*
 * Keeps a set of query IDs under a reader-writer lock and fills it from option text.
 * AddSampleTextWhitelist splits the list, parseQueryID reads a piece, and Add stores it.
 */
#include "agents/metricagent/sample_text_whitelist.h"

#include <mutex>

#include "core/text.h"

namespace lk::metricagent {

void SampleTextWhitelist::Add(uint64_t id) {
  std::unique_lock lock(mu_);
  // Duplicates collapse: "255, ff" leaves one entry.
  ids_.insert(id);
}

bool SampleTextWhitelist::Contains(uint64_t id) const {
  std::shared_lock lock(mu_);
  return ids_.count(id) != 0;
}

size_t SampleTextWhitelist::Size() const {
  std::shared_lock lock(mu_);
  return ids_.size();
}

void SampleTextWhitelist::Clear() {
  std::unique_lock lock(mu_);
  ids_.clear();
}

SampleTextWhitelist& sampleTextWhitelist() {
  static SampleTextWhitelist* const whitelist = new SampleTextWhitelist;  // used by tasks until the process ends
  return *whitelist;
}

Error parseQueryID(std::string_view s, uint64_t& out) {
  if (s.size() != 16) {
    uint64_t v = 0;
    // A decimal zero falls through to the hexadecimal reading below. "10" gives 10 here, but
    // "0000000000000010" skips this branch and gives 16.
    if (!text::ParseUint(s, 10, 64, v) && v != 0) {
      out = v;
      return Error();
    }
  }
  // "1f" fails as decimal and gives 31 here.
  return text::ParseUint(s, 16, 64, out);
}

Error AddSampleTextWhitelist(SampleTextWhitelist& whitelist, std::string_view list) {
  for (const std::string& piece : text::Split(list, ", ")) {
    uint64_t id = 0;
    if (Error err = parseQueryID(piece, id)) return err;
    whitelist.Add(id);
  }
  return Error();
}

}  // namespace lk::metricagent
