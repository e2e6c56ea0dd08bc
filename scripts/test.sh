#!/usr/bin/env bash
# Runs the whole test suite: installs what the build needs, then builds and
# tests three configurations in separate trees under build/:
#   release  every unit and end-to-end test (and builds the benchmarks)
#   asan     every test under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     the concurrency suites (label "concurrency") under ThreadSanitizer
#   fuzz     every libFuzzer target (clang 14) for LK_FUZZ_SECONDS (default 10)
#            seconds each; a target that runs clean counts as one passed test
# Exits non-zero on any failure and ends with one summary line.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh || exit 1

# Let ccache reuse objects across clones of the project in other folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true

jobs=$(nproc)
total_pass=0
total_fail=0
status=0

run_config() {
  local name=$1 ctest_args=$2
  shift 2
  echo "=== $name: configure and build"
  if ! cmake -S . -B "build/$name" -G Ninja "$@" >/dev/null || ! ninja -C "build/$name" >"build/$name.build.log" 2>&1; then
    tail -n 60 "build/$name.build.log" 2>/dev/null
    echo "=== $name: build FAILED"
    status=1
    return
  fi
  echo "=== $name: test"
  local log="build/$name.ctest.log"
  # shellcheck disable=SC2086
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
    ctest --test-dir "build/$name" -j"$jobs" --output-on-failure $ctest_args >"$log" 2>&1
  local rc=$?
  grep -E '\*\*\*(Failed|Timeout|Exception)|Not Run|tests passed|Errors while running|Total Test time' "$log"
  if [ $rc -ne 0 ]; then
    # Show the output of the failing cases.
    sed -n '/^The following tests FAILED/,$p' "$log"
    grep -B2 -A40 -E 'Failure|ERROR: .*Sanitizer|WARNING: ThreadSanitizer|runtime error' "$log" | head -n 200
    status=1
  fi
  local line pass fail
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    fail=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    pass=$(( $(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line") - fail ))
    total_pass=$((total_pass + pass))
    total_fail=$((total_fail + fail))
  else
    status=1
  fi
}

run_config release "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLK_BUILD_BENCH=ON
run_config asan "" -DCMAKE_BUILD_TYPE=Debug -DLK_SANITIZE=address -DLK_BUILD_BENCH=OFF
run_config tsan "-L concurrency" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLK_SANITIZE=thread -DLK_BUILD_BENCH=OFF

echo "=== fuzz: build and short runs"
scripts/fuzz.sh "${LK_FUZZ_SECONDS:-10}" >build/fuzz.log 2>&1
fuzz_rc=$?
grep -E '^=== |^[a-z0-9_]+ +runs ' build/fuzz.log
fuzz_pass=$(grep -cE '^[a-z0-9_]+ +runs .* ok$' build/fuzz.log)
fuzz_fail=$(grep -cE '^[a-z0-9_]+ +(runs .* )?FAILED' build/fuzz.log)
if [ $fuzz_rc -ne 0 ]; then
  tail -n 40 build/fuzz.log
  [ "$fuzz_fail" -eq 0 ] && fuzz_fail=1
  status=1
fi
total_pass=$((total_pass + fuzz_pass))
total_fail=$((total_fail + fuzz_fail))

echo "tests: $total_pass passed, $total_fail failed"
[ $total_fail -eq 0 ] || status=1
exit $status
