// Text forms of a caught exception for the lines that report it: its value
// and the stack of the code that threw it.
//
// Catching an exception in C++ loses the frames between the throw and the
// handler. To keep them, this library wraps the C++ runtime's throw entry
// (__cxa_throw): every throw in the process first records the thrower's
// return addresses (no symbols; those are looked up only when a text is
// asked for) in a slot of the throwing thread, and then throws as usual.
// Describe uses that record when it belongs to the exception at hand (same
// thread, same exception object); otherwise it shows the caller's stack.
//
// Thread-safe: the record is per thread.
#pragma once

#include <exception>
#include <string>

namespace lk::robustly {

// The value text of an exception that is not a std::exception.
inline constexpr char kUnknownException[] = "unknown exception";

struct Panic {
  std::string value;  // what() of a std::exception, else kUnknownException
  std::string stack;  // Stack() form (core/stack.h), one frame per line
};

// Describes `e` (not null). Call it in the thread that caught the exception,
// before that thread throws again, to get the frames of the throw point.
Panic Describe(const std::exception_ptr& e);

}  // namespace lk::robustly
