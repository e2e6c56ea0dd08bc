// Sample points as the self-metric tests compare them.
#pragma once

#include <map>
#include <ostream>
#include <string>

#include "core/telemetry/telemetry.h"

namespace lk::sys::testing {

struct Point {
  double value;
  char kind;
  bool operator==(const Point&) const = default;
};
using Points = std::map<std::string, Point>;

// GoogleTest finds this by argument-dependent lookup and prints a point as, say, 3/c when a
// comparison fails.
inline void PrintTo(const Point& p, std::ostream* os) { *os << p.value << "/" << p.kind; }

inline Points PointsOf(const telemetry::Sample& s) {
  Points out;
  // Were a name to occur twice, the later point would replace the earlier one.
  for (const auto& sp : s.Points) out[sp.Name] = {sp.Value, static_cast<char>(sp.Type)};
  return out;
}

}  // namespace lk::sys::testing
