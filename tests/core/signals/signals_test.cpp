#include "core/signals/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

namespace lk::signals {
namespace {

TEST(Signals, TextForms) {
  EXPECT_EQ(SignalText(SIGINT), "interrupt");
  EXPECT_EQ(SignalText(SIGTERM), "terminated");
  EXPECT_EQ(SignalText(SIGUSR1), "signal " + std::to_string(SIGUSR1));
}

// In a child process: a SIGTERM sent before the handler starts waits, pending,
// and reaches the handler; a second call of HandleStandardSignals throws.
TEST(SignalsDeathTest, PendingSignalReachesTheHandler) {
  EXPECT_EXIT(
      {
        BlockStandardSignals();
        kill(getpid(), SIGTERM);
        HandleStandardSignals([](int sig) { _exit(sig == SIGTERM ? 42 : 1); });
      },
      ::testing::ExitedWithCode(42), "");
}

TEST(SignalsDeathTest, SecondCallThrows) {
  EXPECT_EXIT(
      {
        BlockStandardSignals();
        kill(getpid(), SIGINT);
        try {
          HandleStandardSignals([](int sig) {
            try {
              HandleStandardSignals([](int) {});
            } catch (const std::logic_error& e) {
              _exit(std::string(e.what()) == "HandleStandardSignals called twice" && sig == SIGINT ? 43 : 1);
            }
            _exit(2);
          });
        } catch (...) {
          _exit(3);
        }
      },
      ::testing::ExitedWithCode(43), "");
}

// A signal before the handler task runs goes to the early function (the
// agent's end-to-end tests show the handler taking over later).
TEST(SignalsDeathTest, EarlyFunctionBeforeTheHandler) {
  EXPECT_EXIT(
      {
        CatchStandardSignals([](int sig) { _exit(sig == SIGINT ? 44 : 1); });
        kill(getpid(), SIGINT);
        pause();  // the receiver's thread ends the process
      },
      ::testing::ExitedWithCode(44), "");
}

}  // namespace
}  // namespace lk::signals
