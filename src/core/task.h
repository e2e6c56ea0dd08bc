// Starting long-running tasks. A task is a detached thread; it owns what it
// creates and ends on its own (usually when a queue it waits on is closed).
#pragma once

#include <functional>
#include <string>

namespace lk {

// Starts `body` in a new thread named `name` (truncated to 15 bytes, as shown
// by ps and debuggers) and returns at once.
void Go(const std::string& name, std::function<void()> body);

}  // namespace lk
