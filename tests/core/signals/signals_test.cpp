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

}  // namespace
}  // namespace lk::signals
