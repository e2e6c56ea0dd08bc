/*
 * Turns a sample's points into flat records, and outside text into parts of metric names.
 */
#include "core/telemetry/telemetry.h"

namespace lk::telemetry {

void Flatten(const Sample& s, std::vector<Observation>& out) {
  out.resize(s.Points.size());
  auto o = out.begin();
  for (const Specimen& p : s.Points) {
    o->Host = s.Host;
    o->Name.assign(p.Name);
    o->Value = p.Value;
    o->Type = p.Type;
    o->Timestamp = s.Timestamp;
    o->Rate = 0;
    ++o;
  }
}

std::string ScrubMetricNameComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '?') {
      out += c;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (!out.empty() && out.back() != '_') {
      // Written only after a kept character, so "  My App!!" becomes "my_app_": the leading run
      // goes, the trailing one leaves its underscore.
      out += '_';
    }
  }
  return out;
}

}  // namespace lk::telemetry
