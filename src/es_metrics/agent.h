// The agent's entry: starts the tasks in order, connects to the node, starts
// the collector and parks. Stop signals end the process through the exit
// handler (exit_handler.h).
#pragma once

namespace lk::es_metrics {

// Never returns. Must run in the process's first thread before any other
// thread is started.
[[noreturn]] void Run(int argc, char** argv);

}  // namespace lk::es_metrics
