/*
 * Compiles the two sampling patterns into a filter that then judges query texts, keeping an absent
 * pattern as a null expression.
 */
#include "agents/pattern/pattern.h"

namespace lk::pattern {

bool PatternFilter::CanSample(std::string_view text) const {
  // The blacklist goes first, so a text that matches both patterns is refused.
  if (blacklist_ && digest::MatchesAnywhere(*blacklist_, text)) return false;
  return !whitelist_ || digest::MatchesAnywhere(*whitelist_, text);
}

Error New(std::string_view whitelist, std::string_view blacklist, PatternFilter& out) {
  digest::Regexp white, black;
  if (!whitelist.empty()) {
    if (Error err = digest::CompileRegexp(whitelist, white)) return Error("Invalid whitelist pattern: " + err.text());
  }
  if (!blacklist.empty()) {
    if (Error err = digest::CompileRegexp(blacklist, black)) return Error("Invalid blacklist pattern: " + err.text());
  }
  // Reached once both have compiled.
  out = PatternFilter(std::move(white), std::move(black));
  return Error();
}

}  // namespace lk::pattern
