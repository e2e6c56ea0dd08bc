/*
 * Drives the periodic profiling task from option parsing to upload. The fixture runs Profile on
 * its own thread; a fake clock decides when an interval ends and a recording transport keeps what
 * is sent. Tests advance the clock, wait for the next timer and only then look at uploads and
 * messages. Closing the stop signal ends the task, and joining the thread makes its result
 * readable. Two more tests have google-pprof open a real CPU and a real heap profile, and are
 * skipped where the tools are absent.
 */
#include "prof/prof.h"

#include <dlfcn.h>
#include <gperftools/profiler.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>

#include "apiclient/client.h"
#include "apiclient/recording_transport.h"
#include "log/capture.h"
#include "support/process.h"
#include "support/testsupport.h"
#include "upload.h"

namespace lk::prof {
namespace {

using namespace std::chrono_literals;
using apiclient::testing::CannedReply;
using apiclient::testing::RecordingTransport;
using log::LogLevel;
using log::testing::Captured;

constexpr char kPprof[] = "/usr/bin/google-pprof";
constexpr char kTcmalloc[] = "/usr/lib/x86_64-linux-gnu/libtcmalloc.so.4";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Profile in a thread of its own, on a fake clock, uploading through a
// recording transport.
class ProfTest : public log::testing::LogTest {
 protected:
  // A failed ASSERT leaves the test early, and destroying a thread that is still joinable would
  // terminate the program. Stop may thus run a second time after the test's own call.
  ~ProfTest() override { Stop(); }

  void Start(const std::string& option) {
    // The option is captured by value, since the caller's string may be gone before the thread
    // reads it. The thread writes result_, which is read only after the join.
    task_ = std::thread([this, option] { result_ = Profile(*client_, 7, "lk-es-metrics", option, env_); });
  }
  // Ends the task through the stop signal; its result.
  Error Stop() {
    // The signal has to come first; joining a task that still waits on the fake clock would hang.
    env_.stop.close();
    if (task_.joinable()) task_.join();
    return result_;
  }
  // Lets one interval pass and waits until the next one has begun.
  void OneInterval(Duration interval) {
    // The task sets its next timer after it has dealt with the finished interval, so waiting for
    // that timer means upload and message are complete. Without the wait the checks would race
    // with the task.
    profClock_.Advance(interval);
    profClock_.WaitForTimers(1);
  }

  std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
  std::shared_ptr<apiclient::Client> client_ = apiclient::Client::New("token", transport_);
  // Declared before env_, which takes its address.
  FakeClock profClock_{log::testing::TestTime()};
  Env env_{&profClock_, Signal()};
  std::thread task_;
  Error result_;
};

TEST_F(ProfTest, BadOptionsEndAtOnce) {
  struct Case {
    std::string option, error;
  };
  // The cases also fix the order of the checks: shape, then duration, then type. That is why
  // disk/x is reported for its duration although its type is bad too. Types are case-sensitive.
  std::vector<Case> cases = {
      {"cpu", "prof: option 'cpu' isn't type/duration"},
      {"cpu/30s/1", "prof: option 'cpu/30s/1' isn't type/duration"},
      {"cpu/x", "prof: bad duration in option 'cpu/x': time: invalid duration \"x\""},
      {"disk/x", "prof: bad duration in option 'disk/x': time: invalid duration \"x\""},
      {"cpu/0s", "prof: bad duration in option 'cpu/0s': the interval must be above zero"},
      {"disk/1m", "prof: bad profile type in option 'disk/1m'"},
      {"CPU/1m", "prof: bad profile type in option 'CPU/1m'"},
      {"block/1m", "prof: block profiles are not supported in option 'block/1m'"},
      {"mutex/10s", "prof: mutex profiles are not supported in option 'mutex/10s'"},
  };
  // With tcmalloc in the process heap/1m would be valid, and the direct call below would wait on
  // the fake clock without end.
  if (!::dlsym(RTLD_DEFAULT, "HeapProfilerStart")) {
    cases.push_back(
        {"heap/1m", "prof: heap profiles need tcmalloc: start the agent with LD_PRELOAD=libtcmalloc.so.4"});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(Profile(*client_, 7, "lk-es-metrics", c.option, env_).String(), c.error);
  }
  // A bad option is returned before the "will send" line is logged.
  EXPECT_EQ(Messages(), std::vector<Captured>{});
  EXPECT_EQ(transport_->Count(), 0u);
}

TEST_F(ProfTest, CpuProfileOfEveryIntervalIsUploaded) {
  Start("cpu/30s");
  // Once the task waits on the clock, it has logged its first line and started the profiler, so
  // both can be checked.
  profClock_.WaitForTimers(1);
  EXPECT_EQ(Messages(), (std::vector<Captured>{{LogLevel::Info, "will send cpu profile every 30s\n"}}));
  ProfilerState state{};
  ProfilerGetCurrentState(&state);
  EXPECT_TRUE(state.enabled);

  OneInterval(30s);
  ASSERT_EQ(transport_->Count(), 1u);
  const auto upload = transport_->Last();
  EXPECT_EQ(upload.method, "POST");
  EXPECT_EQ(upload.path, "/api/v2/hosts/7/agents/lk-es-metrics/profiles/cpu");
  // gperftools' binary header: words 0, 3 (header size), 0 (version).
  const std::string bytes = testing::ProfileBytes(upload.decodedBody);
  ASSERT_GE(bytes.size(), 24u);
  // The length is given because the bytes contain zeros; without it the string would end at the
  // first one.
  EXPECT_EQ(bytes.substr(0, 24), std::string("\0\0\0\0\0\0\0\0\3\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 24));
  EXPECT_EQ(Messages(), (std::vector<Captured>{{LogLevel::Info, "sent cpu profile\n"}}));

  // A failed upload is logged; the next interval is profiled and sent.
  CannedReply unavailable;
  unavailable.status = 503;
  transport_->SetReply("/profiles/cpu", unavailable);
  OneInterval(30s);
  EXPECT_EQ(Messages(), (std::vector<Captured>{{LogLevel::Warn,
                                                "error sending cpu profile: HTTP Status Code: 503 Service "
                                                "Unavailable [sending " +
                                                    std::to_string(transport_->Last().body.size()) + " bytes]\n"}}));
  transport_->ClearReplies();
  OneInterval(30s);
  EXPECT_EQ(Messages(), (std::vector<Captured>{{LogLevel::Info, "sent cpu profile\n"}}));
  // The refused upload was recorded as well: one sent, one failed, one sent again.
  EXPECT_EQ(transport_->ToPath("/profiles/cpu").size(), 3u);

  // The stop ends the sleep; the running profile is dropped.
  EXPECT_EQ(Stop().String(), "<nil>");
  ProfilerGetCurrentState(&state);
  EXPECT_FALSE(state.enabled);
  EXPECT_EQ(transport_->Count(), 3u);
  EXPECT_EQ(Messages(), std::vector<Captured>{});
}

TEST_F(ProfTest, CpuProfileAlreadyRunningEndsTheTask) {
  lk::testing::TempDir dir;
  // gperftools runs one CPU profile per process, so taking it here makes the task's own start
  // fail. Profile can be called directly, as it returns at once.
  ASSERT_TRUE(ProfilerStart((dir / "other.prof").c_str()));
  const Error err = Profile(*client_, 7, "lk-es-metrics", "cpu/30s", env_);
  ProfilerStop();
  EXPECT_EQ(err.String(), "prof: error starting CPU profile: cpu profiling already in use");
  EXPECT_EQ(Messages(), (std::vector<Captured>{{LogLevel::Info, "will send cpu profile every 30s\n"}}));
  EXPECT_EQ(transport_->Count(), 0u);
}

TEST_F(ProfTest, ThreadSnapshotListsEveryThread) {
  for (const std::string type : {"threads", "threadcreate"}) {
    Start(type + "/1m");
    profClock_.WaitForTimers(1);
    // This is the test's own thread, which must appear in the snapshot although another thread
    // takes it.
    const long tid = ::syscall(SYS_gettid);
    OneInterval(1min);
    ASSERT_EQ(transport_->Count(), 1u) << type;
    EXPECT_EQ(transport_->Last().path, "/api/v2/hosts/7/agents/lk-es-metrics/profiles/" + type);
    const std::string snapshot = testing::ProfileBytes(transport_->Last().decodedBody);
    EXPECT_TRUE(snapshot.starts_with("# threads of process " + std::to_string(::getpid()) + ": "));
    EXPECT_NE(snapshot.find("\ntid\tname\tstate\tutime\tstime\n"), std::string::npos) << snapshot;
    // The newline and the tab tie the number to a whole field, so 12 is not found inside 112.
    EXPECT_NE(snapshot.find("\n" + std::to_string(tid) + "\tprof_tests\t"), std::string::npos) << snapshot;
    EXPECT_EQ(Stop().String(), "<nil>");
    EXPECT_EQ(Messages(), (std::vector<Captured>{{LogLevel::Info, "will send " + type + " profile every 1m0s\n"},
                                                 {LogLevel::Info, "sent " + type + " profile\n"}}));
    transport_->ClearRequests();
    // The old signal stays closed and would end the next task at once.
    env_.stop = Signal();
  }
}

// Runs google-pprof with `args`; its standard output, or the failure.
::testing::AssertionResult Pprof(const std::vector<std::string>& args, std::string& out) {
  std::vector<std::string> argv = {kPprof};
  argv.insert(argv.end(), args.begin(), args.end());
  lk::testing::Process pprof(argv);
  const auto status = pprof.Wait(120s);
  out = pprof.Out();
  if (status != 0) return ::testing::AssertionFailure() << "google-pprof failed: " << pprof.Err();
  return ::testing::AssertionSuccess();
}

// The path of the running test binary, which google-pprof needs to turn addresses into function
// names.
std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// A real, short interval: the one place where the profile must hold samples.
TEST(ProfPprofTest, CpuProfileOpensInPprof) {
  if (!std::filesystem::exists(kPprof)) GTEST_SKIP() << kPprof << " absent";
  auto transport = std::make_shared<RecordingTransport>();
  auto client = apiclient::Client::New("token", transport);
  Env env;
  Error result;
  std::thread task([&] { result = Profile(*client, 7, "lk-es-metrics", "cpu/600ms", env); });
  // CPU samples are taken by processor time used, so the wait has to compute rather than sleep.
  // Volatile keeps the compiler from removing the loop.
  volatile double sink = 0;
  while (transport->Count() == 0) {
    for (int i = 0; i < 100000; ++i) sink = sink + std::sqrt(static_cast<double>(i));
  }
  env.stop.close();
  task.join();
  ASSERT_EQ(result.String(), "<nil>");

  lk::testing::TempDir dir;
  lk::testing::WriteFile(dir / "cpu.prof", testing::ProfileBytes(transport->Requests()[0].decodedBody));
  std::string out;
  ASSERT_TRUE(Pprof({"--text", SelfPath(), dir / "cpu.prof"}, out));
  EXPECT_NE(out.find("Total: "), std::string::npos) << out;
  // A profile that opens but holds no samples must fail too.
  EXPECT_EQ(out.find("Total: 0 samples"), std::string::npos) << out;
}

TEST(ProfPprofTest, HeapProfileOpensInPprof) {
  if (kSanitized) GTEST_SKIP() << "tcmalloc cannot be preloaded under a sanitizer";
  if (!std::filesystem::exists(kPprof)) GTEST_SKIP() << kPprof << " absent";
  if (!std::filesystem::exists(kTcmalloc)) GTEST_SKIP() << kTcmalloc << " absent";
  lk::testing::TempDir dir;
  // The library has to be loaded when the process starts, so a child does the profiling and writes
  // the result to the given path.
  lk::testing::Process child({LK_PROF_HEAP_CHILD, dir / "heap.prof"}, {std::string("LD_PRELOAD=") + kTcmalloc});
  ASSERT_EQ(child.Wait(60s), 0) << child.Err();
  const std::string profile = lk::testing::ReadFile(dir / "heap.prof");
  EXPECT_TRUE(profile.starts_with("heap profile: ")) << profile.substr(0, 200);
  std::string out;
  // The addresses belong to the child's program, so its binary is passed here and not the test's
  // own.
  ASSERT_TRUE(Pprof({"--text", "--inuse_space", LK_PROF_HEAP_CHILD, dir / "heap.prof"}, out));
  EXPECT_NE(out.find("Total: "), std::string::npos) << out;
}

}  // namespace
}  // namespace lk::prof
