// Starting long-running tasks. A task is a detached thread; it owns what it
// creates and ends on its own (usually when a queue it waits on is closed).
//
// Every task has a boundary: an exception that escapes its body goes to the
// process's panic handler, called in that task's thread from inside the
// handler that caught it (so the exception and its throw site are still at
// hand). The handler must end the process. Until one is set, an escaping
// exception ends the process through std::terminate.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace lk {

// Starts `body` in a new thread named `name` (truncated to 15 bytes, as shown
// by ps and debuggers) and returns at once.
void Go(const std::string& name, std::function<void()> body);

// Sets the panic handler of every task, started before or after. Thread-safe;
// meant to be called once, at the start of main.
using PanicHandler = void (*)(const std::exception_ptr& e);
void SetPanicHandler(PanicHandler handler);

}  // namespace lk
