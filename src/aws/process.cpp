/*
 * Runs a shell command and collects its standard output through a pipe under one deadline.
 * RunShell starts sh with Spawn, reads until every writer has closed the pipe, then waits for the
 * exit in what time is left. A failure in either phase goes through KillAndReap, so no child is
 * left running or as a zombie. The output is handed over only on exit status 0.
 */
#include "aws/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/text.h"

extern char** environ;

namespace lk::aws {
namespace {

using Steady = std::chrono::steady_clock;

// Kills the command's process group and reaps the command.
void KillAndReap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  // A signal may interrupt the wait, and giving up then would leave a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Rounds up, so that 0.4 ms left gives 1 and poll does not report a time-out early. The cap of 1
// << 30 keeps the value within poll's int.
int RemainingMillis(Steady::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

Error Spawn(const std::string& command, int stdoutFd, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate on descriptor 1 survives the exec, while the pipe's own descriptors close there
  // because they are O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  // Its own process group, so that a time-out kills what the shell started
  // too; no signal blocked or ignored, whatever this thread has.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Group 0 makes the child's pid its group id, which is what lets KillAndReap signal -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::string sh = "sh", c = "-c", cmd = command;
  char* argv[] = {sh.data(), c.data(), cmd.data(), nullptr};
  // posix_spawn returns the error number and does not report it through errno.
  const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? Error() : Error("cannot start sh: " + text::ErrnoText(rc));
}

}  // namespace

Error RunShell(const std::string& command, Duration limit, size_t maxOutput, std::string& out) {
  out.clear();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error("cannot start sh: " + text::ErrnoText(errno));
  pid_t pid = -1;
  // This process must close its write end straight after the spawn, or the read loop would never
  // see the end of the output.
  const Error spawned = Spawn(command, fds[1], pid);
  ::close(fds[1]);
  if (spawned) {
    ::close(fds[0]);
    return spawned;
  }
  // One deadline covers both phases, reading and waiting.
  const auto deadline = Steady::now() + limit;
  const Error late("no answer within " + text::FormatDuration(limit));

  // Standard output up to its end (every writer closed it).
  Error err;
  char buf[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, RemainingMillis(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      err = ready == 0 ? late : Error("poll: " + text::ErrnoText(errno));
      break;
    }
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = Error("read: " + text::ErrnoText(errno));
      break;
    }
    // A background process that inherited the output holds this off, even after sh itself has
    // exited.
    if (n == 0) break;
    // Checked before appending, so `out` never grows past the limit; exactly maxOutput bytes still
    // pass.
    if (out.size() + static_cast<size_t>(n) > maxOutput) {
      err = Error("output exceeds " + std::to_string(maxOutput) + " bytes");
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);

  // Then its exit, within what is left of the limit.
  int status = 0;
  // A command can close its output and run on, so the exit is polled every 5 ms; waitpid itself
  // takes no time limit.
  while (!err) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      err = Error("wait: " + text::ErrnoText(errno));
    } else if (Steady::now() >= deadline) {
      err = late;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (err) {
    KillAndReap(pid);
    out.clear();
    return err;
  }
  if (WIFSIGNALED(status)) {
    out.clear();
    return Error("killed by signal " + std::to_string(WTERMSIG(status)));
  }
  if (WEXITSTATUS(status) != 0) {
    out.clear();
    return Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  return Error();
}

}  // namespace lk::aws
