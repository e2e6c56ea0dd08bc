// The CPU profile: gperftools' profiler writes into a private temporary file
// (created 0600 and unlinked as soon as the profiler has opened it, so that
// nothing stays behind), which is read back through the descriptor kept open.
// libprofiler is loaded when the first CPU profile starts, so that an agent
// that never profiles does not carry it (and libunwind) in memory.
#include <dlfcn.h>
#include <fcntl.h>
#include <gperftools/profiler.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.h"
#include "prof/profilers.h"

namespace lk::prof {

namespace {

constexpr char kLibrary[] = "libprofiler.so.0";

// The functions of libprofiler; null members when it could not be loaded.
struct Lib {
  int (*start)(const char*) = nullptr;
  void (*stop)() = nullptr;
  void (*state)(ProfilerState*) = nullptr;
  std::string error;  // why it could not be loaded
};

const Lib& Library() {
  static const Lib lib = [] {
    Lib l;
    void* h = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      l.error = std::string("CPU profiles need ") + kLibrary + " (Debian package libgoogle-perftools4): " + ::dlerror();
      return l;
    }
    l.start = reinterpret_cast<int (*)(const char*)>(::dlsym(h, "ProfilerStart"));
    l.stop = reinterpret_cast<void (*)()>(::dlsym(h, "ProfilerStop"));
    l.state = reinterpret_cast<void (*)(ProfilerState*)>(::dlsym(h, "ProfilerGetCurrentState"));
    if (!l.start || !l.stop || !l.state) {
      l = Lib{};
      l.error = std::string(kLibrary) + " lacks the profiler's functions";
    }
    return l;
  }();
  return lib;
}

class CpuProfiler : public Profiler {
 public:
  ~CpuProfiler() override {
    if (fd_ >= 0) {
      Library().stop();
      ::close(fd_);
    }
  }

  Error Begin() override {
    const Lib& lib = Library();
    if (!lib.start) return Error(lib.error);
    std::string path = TempFolder() + "/lk-cpu-profile-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return Error("cannot create a temporary file in " + TempFolder() + ": " + text::ErrnoText(errno));
    const bool started = lib.start(path.c_str()) != 0;
    ::unlink(path.c_str());
    if (!started) {
      ::close(fd);
      ProfilerState state{};
      lib.state(&state);
      return Error(state.enabled ? "cpu profiling already in use" : "the profiler could not open " + path);
    }
    fd_ = fd;
    return {};
  }

  Error End(std::string& buf) override {
    Library().stop();
    const int fd = fd_;
    fd_ = -1;
    Error err = ReadAll(fd, buf);
    ::close(fd);
    return err;
  }

 private:
  static Error ReadAll(int fd, std::string& buf) {
    char chunk[16384];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error("reading the CPU profile: " + text::ErrnoText(errno));
      if (n == 0) return {};
      buf.append(chunk, static_cast<size_t>(n));
      at += n;
    }
  }

  int fd_ = -1;  // the running profile's file, unlinked
};

}  // namespace

std::unique_ptr<Profiler> NewCpuProfiler() { return std::make_unique<CpuProfiler>(); }

}  // namespace lk::prof
