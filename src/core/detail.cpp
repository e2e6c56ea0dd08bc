/*
 * Writes values as text in the form of Go literals. A record grows field by field in DetailRecord,
 * and its closing brace comes from String().
 */
#include "core/detail.h"

#include <charconv>

#include "core/text.h"

namespace lk::text {

std::string Detail(std::string_view s) { return Quote(s); }

std::string DetailInt(int64_t n) { return std::to_string(n); }

std::string DetailUint(uint64_t n) {
  // Two bytes of prefix and at most 16 hex digits for 64 bits, so to_chars has room for every
  // value; 255 gives 0xff.
  char buf[2 + 16] = {'0', 'x'};
  const auto end = std::to_chars(buf + 2, buf + sizeof buf, n, 16).ptr;
  return std::string(buf, end);
}

std::string Detail(const std::map<std::string, std::string>& m) {
  std::string out = "map[string]string";
  if (m.empty()) return out + "(nil)";
  out += '{';
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ", ";
    first = false;
    out += Quote(k);
    out += ':';
    out += Quote(v);
  }
  return out + '}';
}

DetailRecord& DetailRecord::FieldText(std::string_view name, std::string_view detail) {
  if (!first_) text_ += ", ";
  first_ = false;
  text_ += name;
  text_ += ':';
  text_ += detail;
  return *this;
}

}  // namespace lk::text
