// The tag delimiters of the query digest as an option value: the first byte
// separates a tag's name from its value, the second separates tags; a 4-byte
// value offers a second choice for each.
//
// Not thread-safe: set at start-up, only read afterwards.
#pragma once

#include <string>
#include <string_view>

#include "config/value.h"
#include "core/error.h"

namespace lk::metricagent {

class Delimiters final : public config::Value {
 public:
  Delimiters() = default;
  explicit Delimiters(std::string text) : text_(std::move(text)) {}

  // One byte gets a space appended; zero, two or four bytes are kept as they
  // are; any other length fails with "invalid number of delimiters" and
  // leaves the value unchanged.
  Error Set(std::string_view text) override;
  std::string String() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace lk::metricagent
