/*
 * Copies a JSON text while raising selected integers, in two passes over one padded copy: a DOM
 * parse that validates the whole text, then an on-demand walk that writes it out again. Copier
 * recurses from Value into Object and Array, appending to a shared string, and hands each number
 * to Grown with the step that StepPerSecond gives for its member name. The result is built aside
 * and moved to the caller only when the walk succeeds, so a failure leaves the caller's string as
 * it was.
 */
#include "fake-es/advance.h"

#include <simdjson.h>

#include <charconv>

#include "core/json/writer.h"

namespace lk::fake_es {
namespace {

namespace od = simdjson::ondemand;

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The token as written, grown by `step` × `seconds` when it is a non-negative
// integer and `step` is not 0.
std::string Grown(std::string_view token, int64_t step, int64_t seconds) {
  if (step == 0 || token.empty() || token.front() == '-') return std::string(token);
  int64_t v = 0;
  // With step 10 and 3 seconds, "500" becomes "530". "1.5" and "5e3" stay, because from_chars
  // stops before the end of the token, and so does an integer beyond int64_t, which sets ec.
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  if (ec != std::errc() || end != token.data() + token.size()) return std::string(token);  // not an integer
  int64_t add = 0, sum = 0;
  if (__builtin_mul_overflow(step, seconds, &add) || __builtin_add_overflow(v, add, &sum)) {
    return std::string(token);
  }
  return std::to_string(sum);
}

class Copier {
 public:
  Copier(int64_t seconds, std::string& out) : seconds_(seconds), out_(out) {}

  // `name` is the nearest enclosing member name: an array passes its own name on to its elements,
  // so both numbers in "total":[1,2] grow by 1 per second.
  simdjson::error_code Value(od::value v, std::string_view name, int depth) {
    od::json_type type;
    if (auto err = v.type().get(type)) return err;
    switch (type) {
      case od::json_type::object: {
        od::object obj;
        if (auto err = v.get_object().get(obj)) return err;
        return Object(obj, depth);
      }
      case od::json_type::array: {
        od::array arr;
        if (auto err = v.get_array().get(arr)) return err;
        return Array(arr, name, depth);
      }
      default: {
        // The raw token can carry the white space that follows it, which would reach the output
        // and also make from_chars stop short of the end.
        const std::string_view token = TrimRight(v.raw_json_token());
        if (type == od::json_type::number) {
          out_ += Grown(token, StepPerSecond(name), seconds_);
        } else {
          out_ += token;
        }
        // Scalars are consumed so that the parser checks them.
        return Consume(v, type);
      }
    }
  }

  simdjson::error_code Object(od::object obj, int depth) {
    out_ += '{';
    bool first = true;
    for (auto field : obj) {
      std::string_view key;
      if (auto err = field.unescaped_key().get(key)) return err;
      if (!first) out_ += ',';
      first = false;
      json::AppendString(out_, key, /*escape_html=*/false);
      out_ += ':';
      od::value child;
      if (auto err = field.value().get(child)) return err;
      // Depth 0 is the root object, so a "_nodes" member further down grows like any other.
      if (depth == 0 && key == "_nodes") {
        // The header counts nodes: copied without growing.
        const int64_t saved = seconds_;
        seconds_ = 0;
        auto err = Value(child, key, depth + 1);
        // Restored before the error check, ahead of the members that follow.
        seconds_ = saved;
        if (err) return err;
      } else if (auto err = Value(child, key, depth + 1)) {
        return err;
      }
    }
    out_ += '}';
    return simdjson::SUCCESS;
  }

  simdjson::error_code Array(od::array arr, std::string_view name, int depth) {
    out_ += '[';
    bool first = true;
    for (auto element : arr) {
      od::value child;
      if (auto err = element.get(child)) return err;
      if (!first) out_ += ',';
      first = false;
      if (auto err = Value(child, name, depth + 1)) return err;
    }
    out_ += ']';
    return simdjson::SUCCESS;
  }

 private:
  static simdjson::error_code Consume(od::value v, od::json_type type) {
    switch (type) {
      case od::json_type::number:
        return v.get_double().error();
      case od::json_type::string:
        return v.get_string().error();
      case od::json_type::boolean:
        return v.get_bool().error();
      case od::json_type::null:
        return v.is_null().error();
      default:
        return simdjson::SUCCESS;
    }
  }

  int64_t seconds_;
  std::string& out_;
};

bool EndsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

}  // namespace

int64_t StepPerSecond(std::string_view name) {
  // The exact names come first: "uptime_in_millis" also ends in "in_millis" and would otherwise
  // get 10.
  if (name == "timestamp" || name == "uptime_in_millis") return 1000;
  if (EndsWith(name, "in_millis")) return 10;
  if (name == "total" || EndsWith(name, "_total") || name == "total_opened" || name == "completed") return 1;
  // The underscore matters: a bare "count" falls through to 0.
  if (EndsWith(name, "_count") && !name.starts_with("current") && !name.starts_with("peak")) return 1;
  return 0;
}

Error Advance(std::string_view json, int64_t seconds, std::string& out) {
  // simdjson may read past the end of the text, so it needs a copy with padding.
  const simdjson::padded_string padded(json);
  // The full parse rejects what the copy below would not look at closely
  // (trailing text, bad escapes in texts).
  simdjson::dom::parser checker;
  if (auto err = checker.parse(padded).error()) return Error(simdjson::error_message(err));
  od::parser parser;
  od::document doc;
  if (auto err = parser.iterate(padded).get(doc)) return Error(simdjson::error_message(err));
  std::string result;
  result.reserve(json.size());
  Copier copier(seconds, result);
  od::value root;
  simdjson::error_code err = doc.get_value().get(root);
  if (!err) err = copier.Value(root, "", 0);
  if (err) return Error(simdjson::error_message(err));
  out = std::move(result);
  return Error();
}

}  // namespace lk::fake_es
