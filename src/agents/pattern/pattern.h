// The include and exclude patterns of query sampling
// ("query-whitelist-pattern", "query-blacklist-pattern").
//
// Thread safety: a PatternFilter is immutable once built; CanSample may run
// in any number of threads at once.
#pragma once

#include <string_view>

#include "core/digest/regexp.h"
#include "core/error.h"

namespace lk::pattern {

class PatternFilter {
 public:
  // No expressions: every query may be sampled.
  PatternFilter() = default;
  PatternFilter(digest::Regexp whitelist, digest::Regexp blacklist)
      : whitelist_(std::move(whitelist)), blacklist_(std::move(blacklist)) {}

  // False when the blacklist matches anywhere in `text`; otherwise true when
  // there is no whitelist or it matches anywhere in `text`.
  bool CanSample(std::string_view text) const;

  // The compiled expressions; null when absent.
  const digest::Regexp& whitelist() const { return whitelist_; }
  const digest::Regexp& blacklist() const { return blacklist_; }

 private:
  digest::Regexp whitelist_;
  digest::Regexp blacklist_;
};

// Builds the filter from the two pattern texts; an empty text means no
// expression. A text that does not compile fails with "Invalid whitelist
// pattern: " or "Invalid blacklist pattern: " and RE2's error text, and
// leaves `out` unchanged.
Error New(std::string_view whitelist, std::string_view blacklist, PatternFilter& out);

}  // namespace lk::pattern
