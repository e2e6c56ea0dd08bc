#!/usr/bin/env bash
# Runs the agent's main job on this machine and shows the metrics it delivers.
#
# Installs what the build needs, builds, starts the aggregator receiver on a
# unix-domain socket, uses a real Elasticsearch node on 127.0.0.1:9200 when
# one answers (otherwise starts the fake node there with a recorded answer),
# and runs the agent without a hosted API, logging to standard error. The
# receiver prints every observation and a summary line each second.
# Ctrl-C stops everything.
#
# Environment: DEMO_QUIET=1 prints only the receiver's summaries;
# DEMO_STATS=FILE picks the recorded node answer for the fake node.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/release lk-es-metrics lk-aggr-receiver lk-fake-es

bin=build/release
run=$(mktemp -d /tmp/lk-es-metrics-demo.XXXXXX)
pids=()
cleanup() {
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

# The agent's default aggregator address is {RUNDIR}/lk-aggregator/ipc.gob.
mkdir -p "$run/lk-aggregator"
receiver_args=(--unix="$run/lk-aggregator/ipc.gob")
[ "${DEMO_QUIET:-}" = 1 ] && receiver_args+=(--quiet)
"$bin/tools/aggr-receiver/lk-aggr-receiver" "${receiver_args[@]}" &
pids+=($!)

if curl -s -m 2 -o /dev/null http://127.0.0.1:9200/; then
  echo "demo: using the Elasticsearch node answering on 127.0.0.1:9200" >&2
else
  stats=${DEMO_STATS:-../shared/fixtures/es-nodestats/7.13.1.json}
  [ -f "$stats" ] || stats=tests/es_metrics/data/nodestats-7.17.json
  echo "demo: no node on 127.0.0.1:9200; serving the recorded answer $stats" >&2
  "$bin/tools/fake-es/lk-fake-es" --listen=127.0.0.1:9200 --stats="$stats" --advance >/dev/null &
  pids+=($!)
fi

"$bin/src/es_metrics/lk-es-metrics" \
  --host-id=1 --api-token=demo --dry-run --fetch-config=false \
  --log-type=stderr --run-dir="$run" --lock-dir="$run/locks" &
pids+=($!)
wait "${pids[-1]}" || true
