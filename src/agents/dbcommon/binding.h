// Splitting one "host:port" text of the binding option or of a credentials
// file member.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace lk::metricagent {

// Splits `text` at its last ":" and trims white space from both sides.
// Errors: "unexpected ','" (a list), "expected ':'" (no ":", or ":" first or
// last), "extra spaces" (a side empty after trimming). Pure.
Error GetHostPortFromBinding(std::string_view text, std::string& host, std::string& port);

}  // namespace lk::metricagent
