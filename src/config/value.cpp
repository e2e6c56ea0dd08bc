/*
 * Turns option texts into typed values and reduces parsing errors to the short wording of the flag
 * package. The Parse functions hand the text to the core parsers and rewrite a failure, while
 * StringSlice and Version hold their own state and implement Set directly.
 */
#include "config/value.h"

namespace lk::config {
namespace {

// The flag package reports strconv failures by kind only.
Error FlagError(const Error& err) {
  return Error(err.code() == text::kErrRange ? "value out of range" : "parse error");
}

}  // namespace

Error StringSlice::Set(std::string_view text) {
  std::vector<std::string> parts = text::Split(text, ",");
  std::erase(parts, std::string());
  if (parts.empty()) return Error("empty list");
  // Replaces the old list rather than adding to it, and only after the empty check: ",a,,b" gives
  // a and b, while "," keeps the previous items.
  items = std::move(parts);
  return Error();
}

std::string StringSlice::String() const { return text::Join(items, ","); }

Error Version::Set(std::string_view text) {
  text_.assign(text);
  return Error();
}

Error ParseBoolValue(std::string_view s, bool& out) {
  Error err = text::ParseBool(s, out);
  return err ? FlagError(err) : Error();
}

Error ParseIntValue(std::string_view s, int bits, int64_t& out) {
  // Base 0 lets the prefix choose the base, so "0x10" is 16; with 32 bits "3000000000" is out of
  // range.
  Error err = text::ParseInt(s, 0, bits, out);
  return err ? FlagError(err) : Error();
}

Error ParseUintValue(std::string_view s, int bits, uint64_t& out) {
  Error err = text::ParseUint(s, 0, bits, out);
  return err ? FlagError(err) : Error();
}

Error ParseFloatValue(std::string_view s, double& out) {
  Error err = text::ParseFloat(s, out);
  return err ? FlagError(err) : Error();
}

Error ParseDurationValue(std::string_view s, text::Duration& out) {
  // Every duration error reads "parse error", whatever time.ParseDuration said.
  return text::ParseDuration(s, out) ? Error("parse error") : Error();
}

}  // namespace lk::config
