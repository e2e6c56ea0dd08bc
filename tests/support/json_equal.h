// Comparing JSON texts as values: member order does not count, numbers
// compare by value.
#pragma once

#include <string>
#include <string_view>

namespace lk::testing {

// Empty when `got` and `want` are the same JSON value; otherwise where they
// first differ ("$[1].text: got ..., want ...") or why one does not parse.
std::string JsonDiff(std::string_view got, std::string_view want);

}  // namespace lk::testing
