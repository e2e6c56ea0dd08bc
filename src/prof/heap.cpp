// The heap profile: gperftools' heap profiler, found at run time, since only
// an agent started with tcmalloc preloaded has it.
#include <dlfcn.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "core/text.h"
#include "prof/profilers.h"

namespace lk::prof {

namespace {

template <class F>
F Find(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

// The heap profiler writes a file of its own whenever allocations pass
// thresholds (1 GB allocated, 100 MB more in use, ...): the settings that
// HEAP_PROFILE_ALLOCATION_INTERVAL and its siblings give. Zero turns each off
// while the agent takes its own snapshots.
constexpr const char* kDumpIntervals[] = {
    "_ZN61FLAG__namespace_do_not_use_directly_use_DECLARE_int64_instead38FLAGS_heap_profile_allocation_intervalE",
    "_ZN61FLAG__namespace_do_not_use_directly_use_DECLARE_int64_instead40FLAGS_heap_profile_deallocation_intervalE",
    "_ZN61FLAG__namespace_do_not_use_directly_use_DECLARE_int64_instead33FLAGS_heap_profile_inuse_intervalE",
    "_ZN61FLAG__namespace_do_not_use_directly_use_DECLARE_int64_instead32FLAGS_heap_profile_time_intervalE",
};

class HeapProfiler : public Profiler {
 public:
  void (*start)(const char*) = nullptr;
  void (*stop)() = nullptr;
  char* (*get)() = nullptr;
  int (*running)() = nullptr;

  ~HeapProfiler() override {
    if (!owned_) return;
    stop();
    for (auto [flag, value] : saved_) *flag = value;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Starts the profiler unless something else in the process already runs
  // it; then it is only read, and left running.
  Error Start() {
    if (running()) return {};
    std::string dir = TempFolder() + "/lk-heap-profile-XXXXXX";
    if (!::mkdtemp(dir.data())) {
      return Error("prof: cannot create a folder in " + TempFolder() + ": " + text::ErrnoText(errno));
    }
    for (const char* name : kDumpIntervals) {
      if (auto* flag = Find<int64_t*>(name)) {
        saved_.emplace_back(flag, *flag);
        *flag = 0;
      }
    }
    dir_ = dir;
    owned_ = true;
    start((dir + "/heap").c_str());
    return {};
  }

  Error End(std::string& buf) override {
    char* profile = get();
    if (!profile) return Error("no heap profile");
    buf.assign(profile);
    std::free(profile);
    return {};
  }

 private:
  bool owned_ = false;
  std::string dir_;  // where the profiler could write files of its own
  std::vector<std::pair<int64_t*, int64_t>> saved_;
};

}  // namespace

Error NewHeapProfiler(std::unique_ptr<Profiler>& out) {
  auto p = std::make_unique<HeapProfiler>();
  p->start = Find<void (*)(const char*)>("HeapProfilerStart");
  p->stop = Find<void (*)()>("HeapProfilerStop");
  p->get = Find<char* (*)()>("GetHeapProfile");
  p->running = Find<int (*)()>("IsHeapProfilerRunning");
  if (!p->start || !p->stop || !p->get || !p->running) {
    return Error("prof: heap profiles need tcmalloc: start the agent with LD_PRELOAD=libtcmalloc.so.4");
  }
  if (Error err = p->Start()) return err;
  out = std::move(p);
  return {};
}

}  // namespace lk::prof
