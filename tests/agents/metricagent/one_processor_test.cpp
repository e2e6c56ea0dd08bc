#include "agents/metricagent/one_processor.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace lk::metricagent {
namespace {

// One CPU and batch scheduling for the calling thread (tid 0) or another.
bool Limited(pid_t tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(tid, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1 &&
         sched_getscheduler(tid) == SCHED_BATCH;
}

// In a child process: the limit reaches a thread that was already running and
// one started afterwards.
TEST(OneProcessorDeathTest, EveryThreadRunsOnOneCPUAsBatchWork) {
  EXPECT_EXIT(
      {
        std::atomic<pid_t> earlyTid{0};
        std::atomic<bool> release{false};
        std::thread early([&] {
          earlyTid = gettid();
          while (!release) std::this_thread::yield();
        });
        while (earlyTid == 0) std::this_thread::yield();
        const bool ok = !LimitToOneProcessor();
        bool later = false;
        std::thread([&] { later = Limited(0); }).join();
        const bool all = ok && Limited(0) && Limited(earlyTid) && later;
        release = true;
        early.join();
        _exit(all ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lk::metricagent
