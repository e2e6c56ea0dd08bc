#!/usr/bin/env bash
# Whole-process cost of the agent beside the programs users would run instead
# for the same job, all polling the same fake node at the same time:
#   - lk-es-metrics (release build), binary messages to a receiver on UDP or,
#     with AGGR=unix, on a unix-domain stream socket (the default aggregator
#     address on a production host)
#   - collectd 5 with curl_json (the same keys as the agent's points) and the
#     network plugin (UDP)
#   - prometheus-elasticsearch-exporter, scraped once a second
#
#   bench/compare-peers.sh [SECONDS]      (default 60; 600 for the memory run)
#   GROW=283000 bench/compare-peers.sh    the answer grown to an Elasticsearch
#                                         8 node's size (ingest pipelines and
#                                         transport actions; lk-fake-es --grow-to)
#   AGGR=unix bench/compare-peers.sh      the agent sends on a unix socket
#   CONTROL=1 bench/compare-peers.sh      also runs a second copy of the agent,
#                                         measured beside the first: the spread
#                                         between two identical programs in one
#                                         run (who wakes a sleeping CPU first
#                                         pays for it) shows what a ratio can
#                                         carry as noise
#
# Installs the peers from Debian packages when missing and builds the agent's
# release tree. Needs 127.0.0.1:9200 free (the agent's default node address).
# Each program warms up for WARMUP seconds (default 10); then, for the same
# SECONDS, it reads per thread from /proc: CPU time (schedstat, nanoseconds)
# and context switches (voluntary + involuntary), and at the end of the window
# threads, RSS, PSS and private anonymous memory (smaps_rollup). "anon start"
# is the private memory at the start of the window.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
warmup=${WARMUP:-10}
grow=${GROW:-0}
aggr=${AGGR:-udp}
control=${CONTROL:-0}
stats=${STATS:-../shared/fixtures/es-nodestats/7.13.1.json}
[ -f "$stats" ] || stats=tests/es_metrics/data/nodestats-7.17.json

# ---- what the comparison needs ----------------------------------------------
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
missing=()
for p in prometheus-elasticsearch-exporter collectd-core libyajl2 curl; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! ninja -C build/release lk-es-metrics lk-fake-es lk-aggr-receiver >build/compare-peers.build.log 2>&1; then
  tail -n 40 build/compare-peers.build.log >&2
  echo "compare-peers: the build failed (build/compare-peers.build.log)" >&2
  exit 1
fi
bin=build/release

if curl -s -m 1 -o /dev/null http://127.0.0.1:9200/; then
  echo "compare-peers: 127.0.0.1:9200 is taken; stop what listens there first" >&2
  exit 1
fi

work=$(mktemp -d /tmp/lk-compare-peers.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
start() {  # start NAME COMMAND...: runs it in the background, remembers its pid
  local name=$1
  shift
  "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  eval "pid_$name=$!"
}

# ---- the node, the sinks and the agent ---------------------------------------
start node "$bin/tools/fake-es/lk-fake-es" --listen=127.0.0.1:9200 --stats="$stats" --advance --grow-to="$grow"
case $aggr in
  udp) sink_args=(--udp=127.0.0.1:18034) aggr_uri=127.0.0.1:18034 ;;
  unix) sink_args=(--unix="$work/aggr.sock") aggr_uri="$work/aggr.sock" ;;
  *) echo "compare-peers: AGGR is udp or unix" >&2; exit 2 ;;
esac
start agent_sink "$bin/tools/aggr-receiver/lk-aggr-receiver" "${sink_args[@]}"
start collectd_sink "$bin/tools/aggr-receiver/lk-aggr-receiver" --udp=127.0.0.1:25826 --quiet
sleep 0.5
start_agent() {  # start_agent NAME RUN_DIR
  start "$1" "$bin/src/es_metrics/lk-es-metrics" --host-id=1 --api-token=compare --dry-run --fetch-config=false \
    --log-type=stderr --run-dir="$2" --lock-dir="$2/locks" --aggr-uri="$aggr_uri"
}
start_agent agent "$work"
if [ "$control" = 1 ]; then
  mkdir -p "$work/control"
  start_agent control "$work/control"
fi

# collectd reads the same statistics the agent sends: the key of every point
# name the agent delivered (es.status.node.a.b -> nodes/*/a/b).
sleep 3
awk '$3 ~ /^es\.status\.node\./ { print substr($3, 16) }' "$work/agent_sink.out" | sort -u >"$work/keys"
nkeys=$(wc -l <"$work/keys")
[ "$nkeys" -gt 0 ] || { echo "compare-peers: the agent delivered no node points" >&2; exit 1; }
{
  cat <<EOF
Hostname "compare"
FQDNLookup false
BaseDir "$work"
PIDFile "$work/collectd.pid"
PluginDir "/usr/lib/collectd"
TypesDB "/usr/share/collectd/types.db"
Interval 1
LoadPlugin curl_json
LoadPlugin network
<Plugin network>
  Server "127.0.0.1" "25826"
</Plugin>
<Plugin curl_json>
  <URL "http://127.0.0.1:9200/_nodes/_local/stats">
    Instance "es"
EOF
  tr '.' '/' <"$work/keys" | while read -r key; do
    printf '    <Key "nodes/*/%s">\n      Type "gauge"\n    </Key>\n' "$key"
  done
  printf '  </URL>\n</Plugin>\n'
} >"$work/collectd.conf"
start collectd /usr/sbin/collectd -f -C "$work/collectd.conf"

start exporter /usr/bin/prometheus-elasticsearch-exporter --es.uri=http://127.0.0.1:9200 \
  --web.listen-address=127.0.0.1:19114
# The scraper is not measured; it counts its scrapes.
scrape() {
  while :; do
    curl -s -o /dev/null http://127.0.0.1:19114/metrics && echo x >>"$work/scrapes"
    sleep 1
  done
}
scrape &
pids+=($!)
# The agent's sink no longer needs to print every observation.
kill -TERM "$pid_agent_sink"
wait "$pid_agent_sink" 2>/dev/null || true
start agent_sink "$bin/tools/aggr-receiver/lk-aggr-receiver" "${sink_args[@]}" --quiet

sleep "$warmup"

# ---- measuring ----------------------------------------------------------------
# cpu_ns switches threads, summed over the live threads of a process
sample() {
  local cpu=0 sw=0 n=0 t run v
  for t in /proc/"$1"/task/*; do
    read -r run _ <"$t/schedstat" 2>/dev/null || continue
    v=$(awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }' "$t/status" 2>/dev/null) || continue
    cpu=$((cpu + run)); sw=$((sw + v)); n=$((n + 1))
  done
  echo "$cpu $sw $n"
}
memory() {  # rss pss anon, in kB
  awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } /^Anonymous:/ { a = $2 } END { print r, p, a }' /proc/"$1"/smaps_rollup
}
names=(agent collectd exporter)
labels=("lk-es-metrics" "collectd curl_json + network" "prometheus-elasticsearch-exporter")
if [ "$control" = 1 ]; then
  names+=(control)
  labels+=("lk-es-metrics, second copy (control)")
fi
declare -A before anon0
for n in "${names[@]}"; do
  p=$(eval echo "\$pid_$n")
  kill -0 "$p" 2>/dev/null || { echo "compare-peers: $n is not running:"; cat "$work/$n.err"; exit 1; } >&2
  before[$n]=$(sample "$p")
  anon0[$n]=$(memory "$p" | awk '{ print $3 }')
done
scrapes0=$(wc -l <"$work/scrapes")
sleep "$seconds"
scrapes=$(($(wc -l <"$work/scrapes") - scrapes0))

answer_bytes=$(curl -s http://127.0.0.1:9200/_nodes/_local/stats | wc -c)
printf 'node answer: %s (%d bytes served%s); agent to aggregator: %s; window: %d s after %d s of warm-up;\n' \
  "$stats" "$answer_bytes" "$([ "$grow" -gt 0 ] && echo ", grown")" "$aggr" "$seconds" "$warmup"
printf 'collectd keys: %d; exporter scrapes: %d\n\n' "$nkeys" "$scrapes"
printf '| program | CPU per poll | context switches per poll | threads | RSS | PSS | private (anon) memory | anon start |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for i in "${!names[@]}"; do
  n=${names[$i]}
  p=$(eval echo "\$pid_$n")
  polls=$seconds
  [ "$n" = exporter ] && polls=$scrapes
  read -r c0 s0 _ <<<"${before[$n]}"
  read -r c1 s1 threads <<<"$(sample "$p")"
  read -r rss pss anon <<<"$(memory "$p")"
  awk -v l="${labels[$i]}" -v c=$((c1 - c0)) -v s=$((s1 - s0)) -v n="$polls" -v t="$threads" \
    -v r="$rss" -v p="$pss" -v a="$anon" -v a0="${anon0[$n]}" \
    'BEGIN { printf "| %s | %.2f ms | %.1f | %d | %.1f MB | %.1f MB | %d kB | %d kB |\n",
             l, c / n / 1e6, s / n, t, r / 1024, p / 1024, a, a0 }'
done
