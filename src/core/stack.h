// The calling thread's stack as text, one frame per line, for log lines
// about exceptions. Thread-safe.
#pragma once

#include <string>

namespace lk {

// Frames from the caller outwards: "#N function+offset [address] (module)".
std::string Stack();

// The same text for `n` return addresses recorded earlier (by backtrace(3)).
std::string FormatStack(void* const* frames, int n);

}  // namespace lk
