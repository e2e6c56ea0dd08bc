#include "agents/robustly/panic.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <typeinfo>

#include "core/stack.h"

namespace lk::robustly {
namespace {

constexpr int kMaxFrames = 48;

// The last throw of this thread. Plain data: written inside the throw entry,
// where nothing may allocate or throw.
struct ThrowSite {
  const void* object;
  const std::type_info* type;
  const void* thrower;  // the return address into the code that threw
  int frames;
  void* pcs[kMaxFrames];
};

thread_local ThrowSite lastThrow{};

using ThrowFn = void (*)(void*, std::type_info*, void (*)(void*));

ThrowFn RealThrow() {
  static std::atomic<ThrowFn> real{nullptr};
  ThrowFn fn = real.load(std::memory_order_acquire);
  if (!fn) {
    fn = reinterpret_cast<ThrowFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (!fn) std::abort();  // no C++ runtime below us: cannot throw at all
    real.store(fn, std::memory_order_release);
  }
  return fn;
}

// The recorded frames when they belong to the exception `object` of `type`
// (object null: matched by type alone).
bool RecordedFor(const void* object, const std::type_info* type, std::string& stack) {
  const ThrowSite& s = lastThrow;
  if (s.frames <= 0) return false;
  if (object ? s.object != object : (!type || !s.type || *s.type != *type)) return false;
  // Start at the thrower: drop the throw entry and any frames of an
  // interceptor in front of it (sanitizers wrap backtrace).
  int first = 0;
  while (first < s.frames && s.pcs[first] != s.thrower) ++first;
  if (first == s.frames) first = 0;
  stack = FormatStack(s.pcs + first, s.frames - first);
  return true;
}

[[gnu::noinline]] std::string CallerStack() {
  void* pcs[64];
  const int n = backtrace(pcs, 64);
  return FormatStack(pcs + 2, n - 2);  // without this function and Describe
}

}  // namespace

Panic Describe(const std::exception_ptr& e) {
  Panic p;
  bool found = false;
  try {
    std::rethrow_exception(e);  // rethrows the same object; not through __cxa_throw
  } catch (const std::exception& ex) {
    p.value = ex.what();
    found = RecordedFor(dynamic_cast<const void*>(&ex), nullptr, p.stack);
  } catch (...) {
    p.value = kUnknownException;
    found = RecordedFor(nullptr, abi::__cxa_current_exception_type(), p.stack);
  }
  if (!found) p.stack = CallerStack();
  return p;
}

}  // namespace lk::robustly

// The C++ runtime's throw entry, wrapped: record the stack, then throw. It
// does not return, as cxxabi.h declares it.
extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
  using lk::robustly::lastThrow;
  lastThrow.object = object;
  lastThrow.type = type;
  lastThrow.thrower = __builtin_return_address(0);
  lastThrow.frames = backtrace(lastThrow.pcs, lk::robustly::kMaxFrames);
  lk::robustly::RealThrow()(object, type, destroy);
  __builtin_unreachable();
}
