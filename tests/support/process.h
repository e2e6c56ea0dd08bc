// A child process for end-to-end tests: started with posix_spawn, its
// standard output and error written to files in a temporary folder, so the
// test can read them while it runs and after it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace lk::testing {

class Process {
 public:
  // Starts `argv` (argv[0] is the program's path). The environment holds
  // `env` plus PATH and the sanitizer settings of the test's own environment.
  Process(std::vector<std::string> argv, std::vector<std::string> env = {});
  ~Process();  // kills the process if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Signal(int sig) const;
  // Waits for the end; the exit status, or nullopt when it did not end within
  // `limit` or was ended by a signal.
  std::optional<int> Wait(std::chrono::milliseconds limit);

  std::string Out() const;
  std::string Err() const;
  // Waits until the standard output (or error) holds `text`; false after `limit`.
  bool WaitForOut(const std::string& text, std::chrono::milliseconds limit) const;
  bool WaitForErr(const std::string& text, std::chrono::milliseconds limit) const;

 private:
  TempDir dir_;
  std::string out_path_, err_path_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int wstatus_ = 0;
};

}  // namespace lk::testing
