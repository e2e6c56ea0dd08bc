#include "aggr-receiver/format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/json/writer.h"
#include "core/text.h"

namespace lk::aggrreceiver {
namespace {

bool NeedsQuotes(std::string_view name) {
  return name.empty() || std::any_of(name.begin(), name.end(), [](char c) {
           const auto b = static_cast<unsigned char>(c);
           return b <= ' ' || b == 0x7f;
         });
}

}  // namespace

std::string FormatText(const telemetry::Observation& o) {
  std::string s = std::to_string(o.Host);
  s += ' ';
  s += std::to_string(o.Timestamp);
  s += ' ';
  s += NeedsQuotes(o.Name) ? text::Quote(o.Name) : o.Name;
  s += ' ';
  text::AppendFloatFixed(s, o.Value);
  s += ' ';
  if (o.Type > ' ' && o.Type < 0x7f) {
    s += static_cast<char>(o.Type);
  } else {
    s += fmt::format("0x{:02x}", o.Type);
  }
  return s;
}

std::string FormatJson(const telemetry::Observation& o, std::string_view proto) {
  json::Writer w;
  w.BeginObject();
  w.Key("host").Uint(o.Host);
  w.Key("ts").Uint(o.Timestamp);
  w.Key("name").String(o.Name);
  w.Key("value");
  if (std::isfinite(o.Value)) {
    w.Float(o.Value);
  } else {
    w.String(text::FormatFloatFixed(o.Value));
  }
  w.Key("kind").String(std::string_view(reinterpret_cast<const char*>(&o.Type), 1));
  w.Key("proto").String(proto);
  w.EndObject();
  return w.str();
}

}  // namespace lk::aggrreceiver
