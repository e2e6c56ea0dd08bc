#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, ASan + UBSan) in build/fuzz and runs
# each for a bounded time. Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# (default 10 seconds, every target; 0 only builds). Each run starts from the target's seeds
# in fuzz/corpus/<name>/ (replaying the regression inputs kept there) and, when
# present, the matching folder of ../shared/fixtures; what it finds new goes to
# build/fuzz/corpus/<name>/, crashes to build/fuzz/findings/. Prints one line
# per target and exits non-zero when any target crashed, leaked or timed out.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
shift $(( $# > 0 ? 1 : 0 ))
build=build/fuzz
fixtures=../shared/fixtures

# Let ccache reuse objects across clones of the project in other folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true

echo "=== fuzz: configure and build"
if ! CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g" -DLK_FUZZ=ON -DLK_BUILD_TESTS=OFF -DLK_BUILD_BENCH=OFF \
      >"$build.configure.log" 2>&1 ||
   ! ninja -C "$build" >"$build.build.log" 2>&1; then
  tail -n 60 "$build.configure.log" "$build.build.log" 2>/dev/null
  echo "=== fuzz: build FAILED"
  exit 1
fi

[ "$seconds" -gt 0 ] || exit 0

# The fixture folder that seeds a target, if any.
fixture_dir() {
  case $1 in
    gob) echo "$fixtures/gob" ;;
    nodestats) echo "$fixtures/es-nodestats" ;;
    uritemplates) echo "$fixtures/uritemplate" ;;
  esac
}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    targets+=("$n")
  done
fi

status=0
mkdir -p "$build/findings" "$build/logs"
for name in "${targets[@]}"; do
  bin="$build/fuzz/${name}_fuzz"
  work="$build/corpus/$name"
  log="$build/logs/$name.log"
  mkdir -p "$work"
  if [ ! -x "$bin" ]; then
    printf '%-16s FAILED (no program: fuzz/CMakeLists.txt lacks lk_fuzz_target(%s ...))\n' "$name" "$name"
    status=1
    continue
  fi
  dirs=("$work")
  [ -d "fuzz/corpus/$name" ] && dirs+=("fuzz/corpus/$name")
  fix=$(fixture_dir "$name")
  [ -n "$fix" ] && [ -d "$fix" ] && dirs+=("$fix")
  # The first folder takes the new inputs; the project's seeds stay as they are.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=1024 -print_final_stats=1 \
      -artifact_prefix="$build/findings/${name}-" "${dirs[@]}" >"$log" 2>&1
  rc=$?
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -n 1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)
  if [ $rc -eq 0 ]; then
    result="ok"
  else
    result="FAILED ($(grep -m1 -oE 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)[^(]*|runtime error:.*|deadly signal|timeout|out-of-memory' "$log" || echo "exit $rc"); see $log)"
    status=1
  fi
  printf '%-16s runs %-10s %-22s %s\n' "$name" "${runs:-?}" "${cov:-}" "$result"
done
exit $status
