// The cost that recording the throw site adds to every exception: a throw
// and catch through a few frames (the throw entry records the return
// addresses), and the text that Describe forms from such a record.
#include <benchmark/benchmark.h>

#include <execinfo.h>

#include <stdexcept>

#include "agents/robustly/panic.h"

namespace lk::robustly {
namespace {

[[gnu::noinline]] void Throw(int depth) {
  if (depth == 0) throw std::runtime_error("boom");
  Throw(depth - 1);
  benchmark::ClobberMemory();
}

// Throw and catch 10 frames deep (the record is taken inside the throw).
void BM_ThrowAndCatch(benchmark::State& state) {
  for (auto _ : state) {
    try {
      Throw(10);
    } catch (const std::exception& e) {
      benchmark::DoNotOptimize(&e);
    }
  }
}
BENCHMARK(BM_ThrowAndCatch);

// The recording alone, for comparison: backtrace(3) at the same depth.
[[gnu::noinline]] int Backtrace(int depth) {
  if (depth == 0) {
    void* pcs[48];
    return backtrace(pcs, 48);
  }
  const int n = Backtrace(depth - 1);
  benchmark::ClobberMemory();
  return n;
}

void BM_Backtrace(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Backtrace(10));
}
BENCHMARK(BM_Backtrace);

// Describing a caught exception: symbols looked up and names demangled.
void BM_Describe(benchmark::State& state) {
  std::exception_ptr e;
  try {
    Throw(10);
  } catch (...) {
    e = std::current_exception();
  }
  for (auto _ : state) benchmark::DoNotOptimize(Describe(e));
}
BENCHMARK(BM_Describe);

}  // namespace
}  // namespace lk::robustly
