// Compiling the regular expressions of the query-text options (column
// stripping, literal protection, comment and sample patterns).
// Thread-safe: a compiled expression is immutable and may be shared by any
// number of threads.
#pragma once

#include <memory>
#include <string_view>

#include <re2/re2.h>

#include "core/error.h"

namespace lk::digest {

// A compiled expression; null stands for "no expression".
using Regexp = std::shared_ptr<const re2::RE2>;

// Compiles `pattern` with Perl-like syntax, UTF-8 text and leftmost-first
// matching, as the options expect. On failure returns RE2's error text
// (e.g. "missing ): (") and leaves `out` unchanged.
Error CompileRegexp(std::string_view pattern, Regexp& out);

// Whether `re` matches anywhere in `text`.
bool MatchesAnywhere(const re2::RE2& re, std::string_view text);

}  // namespace lk::digest
