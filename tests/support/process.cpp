/*
 * Starts a child with its output sent to files and lets a test signal it, wait for it and search
 * what it wrote. A failed start leaves pid_ at -1, which makes Signal and Wait return at once.
 * Wait sets reaped_ when it collects the child, and from then on neither Signal nor the destructor
 * uses the pid, which the system may have given to another process.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace lk::testing {

Process::Process(std::vector<std::string> argv, std::vector<std::string> env)
    : out_path_(dir_ / "stdout"), err_path_(dir_ / "stderr") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "TZ"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  // These arrays point into the strings of argv and env, so neither vector may change from here
  // until the spawn.
  std::vector<char*> args, envp;
  for (auto& s : argv) args.push_back(s.data());
  for (auto& s : env) envp.push_back(s.data());
  args.push_back(nullptr);
  envp.push_back(nullptr);
  // The child starts with no signal blocked, whatever the test runner's thread has.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  // posix_spawn does not search PATH and returns an error number on failure, when the content of
  // pid_ is unspecified.
  if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    // Reaping leaves no zombie, and the child is gone before dir_ is deleted with its output
    // files.
    waitpid(pid_, &wstatus_, 0);
  }
}

void Process::Signal(int sig) const {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

std::optional<int> Process::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reaped_) {
    // The child is polled before the deadline is checked, so a limit of zero still notices one
    // that has ended. Later calls skip the loop and answer from the stored status.
    const pid_t r = waitpid(pid_, &wstatus_, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(wstatus_)) return WEXITSTATUS(wstatus_);
  return std::nullopt;
}

std::string Process::Out() const { return ReadFile(out_path_); }
std::string Process::Err() const { return ReadFile(err_path_); }

namespace {

bool WaitFor(const std::string& path, const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The file is searched from its start each time, so text written before the call also counts.
    if (ReadFile(path).find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

bool Process::WaitForOut(const std::string& text, std::chrono::milliseconds limit) const {
  return WaitFor(out_path_, text, limit);
}
bool Process::WaitForErr(const std::string& text, std::chrono::milliseconds limit) const {
  return WaitFor(err_path_, text, limit);
}

}  // namespace lk::testing
