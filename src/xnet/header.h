// HTTP header fields and status texts. Header is a plain value type: not
// synchronised, safe to copy between threads.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lk::xnet {

// Header fields in order; names compare without case.
class Header {
 public:
  void Add(std::string name, std::string value);
  // Replaces every field `name` with one field (at the place of the first).
  void Set(std::string name, std::string value);
  void Del(std::string_view name);
  // The first value of `name`; empty when there is none.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }
  void Clear() { fields_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Whether two texts are equal without regard to ASCII case.
bool EqualFold(std::string_view a, std::string_view b);

// The standard reason phrase of an HTTP status ("Not Found"); empty for an
// unknown code.
std::string_view StatusText(int code);

}  // namespace lk::xnet
