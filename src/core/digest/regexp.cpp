#include "core/digest/regexp.h"

namespace lk::digest {

Error CompileRegexp(std::string_view pattern, Regexp& out) {
  // RE2's defaults are Go's semantics; Quiet keeps RE2 from writing its own
  // error lines to standard error.
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), re2::RE2::Quiet);
  if (!re->ok()) return Error(re->error());
  out = std::move(re);
  return Error();
}

bool MatchesAnywhere(const re2::RE2& re, std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

}  // namespace lk::digest
