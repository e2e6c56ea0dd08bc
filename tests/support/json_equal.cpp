/*
 * Finds the first difference between two JSON texts by walking their parsed trees side by side.
 * JsonDiff parses both and passes the roots to Diff, which calls itself for array items and object
 * members and extends a path such as $.a[1] on the way down. An empty string means equal at each
 * level, and the first non-empty one is returned unchanged to the top.
 */
#include "support/json_equal.h"

#include <simdjson.h>

#include <map>

namespace lk::testing {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

std::string Show(element e) { return simdjson::minify(e); }

bool IsNumber(element e) {
  const element_type t = e.type();
  return t == element_type::INT64 || t == element_type::UINT64 || t == element_type::DOUBLE;
}

double Number(element e) {
  switch (e.type()) {
    case element_type::INT64:
      return static_cast<double>(int64_t(e));
    case element_type::UINT64:
      return static_cast<double>(uint64_t(e));
    default:
      return double(e);
  }
}

std::string Diff(element got, element want, const std::string& at) {
  const std::string differ = at + ": got " + Show(got) + ", want " + Show(want);
  // Numbers come before the type check, because 1 and 1.0 have different element types but must
  // compare equal.
  if (IsNumber(got) && IsNumber(want)) return Number(got) == Number(want) ? "" : differ;
  if (got.type() != want.type()) return differ;
  switch (got.type()) {
    case element_type::ARRAY: {
      simdjson::dom::array g = got, w = want;
      // With equal sizes settled here, the loop below needs to test only one iterator for the end.
      if (g.size() != w.size()) return at + ": " + std::to_string(g.size()) + " items, want " + std::to_string(w.size());
      size_t i = 0;
      for (auto gi = g.begin(), wi = w.begin(); gi != g.end(); ++gi, ++wi, ++i) {
        if (std::string d = Diff(*gi, *wi, at + "[" + std::to_string(i) + "]"); !d.empty()) return d;
      }
      return "";
    }
    case element_type::OBJECT: {
      std::map<std::string_view, element> g, w;
      for (auto [k, v] : simdjson::dom::object(got)) g.emplace(k, v);
      for (auto [k, v] : simdjson::dom::object(want)) w.emplace(k, v);
      for (const auto& [k, v] : w) {
        auto it = g.find(k);
        if (it == g.end()) return at + "." + std::string(k) + ": missing";
        if (std::string d = Diff(it->second, v, at + "." + std::string(k)); !d.empty()) return d;
      }
      // Shared members were compared above, so only names that want lacks are left to find.
      for (const auto& [k, v] : g) {
        if (!w.count(k)) return at + "." + std::string(k) + ": not expected";
      }
      return "";
    }
    default:
      return Show(got) == Show(want) ? "" : differ;
  }
}

}  // namespace

std::string JsonDiff(std::string_view got, std::string_view want) {
  // Each element points into its parser's document, and a second parse with the same parser would
  // invalidate g.
  simdjson::dom::parser pg, pw;
  element g, w;
  if (auto err = pg.parse(simdjson::padded_string(got)).get(g)) return std::string("got: ") + simdjson::error_message(err);
  if (auto err = pw.parse(simdjson::padded_string(want)).get(w)) return std::string("want: ") + simdjson::error_message(err);
  return Diff(g, w, "$");
}

}  // namespace lk::testing
