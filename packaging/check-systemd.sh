#!/usr/bin/env bash
# Checks the Debian package's unit under a real systemd: boots a Debian 12
# system (debootstrap root, systemd as PID 1 in systemd-nspawn, private
# network), installs the package built from this tree there, and runs
# check-systemd-guest.sh inside: install, start, folders and modes, logging to
# file and journal, points flowing to the aggregator socket, restarts after
# failures, no restart for statuses 1, 3, 4 and 5, a clean stop, upgrade,
# remove and purge. Prints one PASS/FAIL line per check and exits non-zero on
# any failure, or when the booted system did not finish.
#
# Run as root from anywhere: packaging/check-systemd.sh
# Environment:
#   LK_CHECK_NO_BUILD=1   use the package already built
#   LK_CHECK_COMMIT=REV   build the package from that commit (exported to
#                         build/systemd-check/src, built in its build/pkg)
#                         instead of from the working tree and build/pkg
#   LK_CHECK_DEB=FILE     check this package instead (the companion programs
#                         still come from the build)
#   LK_CHECK_MIRROR=URL   Debian mirror for debootstrap (default: the first
#                         Debian archive in this host's apt sources)
#   LK_CHECK_TIMEOUT=SEC  limit for the booted system (default 900)
# Everything it makes stays in build/systemd-check: base/ (the debootstrap
# root, made once and reused), run/ (this run's copy, kept for inspection:
# run/lk-check/out has the guest's log, the journal and the install log) and
# console.log (the container's console).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
work=$top/build/systemd-check
base=$work/base
run=$work/run
# The first Debian archive (not the security one) among the apt sources.
host_mirror() {
  { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true; } |
    grep -v '^[[:space:]]*#' | grep -oE 'https?://[^ ]+/debian/?( |$)' | head -n 1 | tr -d ' ' || true
}
mirror=${LK_CHECK_MIRROR:-$(host_mirror)}
limit=${LK_CHECK_TIMEOUT:-900}

say() { echo "check-systemd: $*" >&2; }
die() { say "$*"; echo "FAIL setup: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || die "run as root (debootstrap and systemd-nspawn need it)"
mkdir -p "$work"
if ! command -v debootstrap >/dev/null || ! command -v systemd-nspawn >/dev/null; then
  say "installing debootstrap and systemd-container"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap systemd-container >/dev/null
fi

# On a host whose PID 1 is not systemd there is no bus to register the
# container with and no unit to put it in: keep it in this process's cgroup.
nspawn=(systemd-nspawn -q)
[ -d /run/systemd/system ] || nspawn+=(--register=no --keep-unit)

# The package and the companion programs, as the README's Install section
# builds them: from the working tree, or from a commit when others' unfinished
# edits are in the tree.
src=$top
if [ -n "${LK_CHECK_COMMIT:-}" ]; then
  src=$work/src
  if [ "${LK_CHECK_NO_BUILD:-}" != 1 ]; then
    say "exporting $LK_CHECK_COMMIT to $src"
    rm -rf "$src"
    mkdir -p "$src"
    git archive "$LK_CHECK_COMMIT" | tar -x -C "$src"
  fi
fi
pkg=$src/build/pkg
if [ "${LK_CHECK_NO_BUILD:-}" != 1 ]; then
  say "building the package in $pkg"
  nice cmake -S "$src" -B "$pkg" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLK_BUILD_TESTS=OFF -DLK_BUILD_BENCH=OFF >/dev/null
  nice ninja -C "$pkg" >"$work/build.log" 2>&1 || die "the build failed, see $work/build.log"
  (cd "$pkg" && rm -f lk-es-metrics_*.deb && nice cpack -G DEB >/dev/null)
fi
deb=${LK_CHECK_DEB:-$(ls -t "$pkg"/lk-es-metrics_*_amd64.deb 2>/dev/null | head -n 1)}
fake=$pkg/tools/fake-es/lk-fake-es
recv=$pkg/tools/aggr-receiver/lk-aggr-receiver
for f in "$deb" "$fake" "$recv"; do [ -f "$f" ] || die "missing ${f:-the package} in $pkg"; done

# The Debian root, made once.
if [ ! -f "$base/.lk-check-base" ]; then
  [ -n "$mirror" ] || die "no Debian mirror in the apt sources: set LK_CHECK_MIRROR"
  say "making the Debian 12 root in $base from $mirror (debootstrap, about 2 minutes)"
  rm -rf "$base"
  mkdir -p "$work"
  nice debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus,procps,adduser,init-system-helpers \
    bookworm "$base" "$mirror" >"$work/debootstrap.log" 2>&1 || die "debootstrap failed, see $work/debootstrap.log"
  "${nspawn[@]}" -D "$base" --pipe -- apt-get update -qq >>"$work/debootstrap.log" 2>&1 ||
    die "apt-get update in the root failed, see $work/debootstrap.log"
  touch "$base/.lk-check-base"
fi

# What the package depends on and the libraries of the two companion
# programs, installed in the root beforehand: the booted system has no network.
deps=$(dpkg-deb -f "$deb" Depends)
libpkgs=()
for lib in $(ldd "$fake" "$recv" | awk '$3 ~ /^\// {print $3}' | sort -u); do
  pkg=$(dpkg -S "$(readlink -f "$lib")" 2>/dev/null | head -n 1 | cut -d: -f1) ||
    pkg=$(dpkg -S "$lib" 2>/dev/null | head -n 1 | cut -d: -f1) || true
  [ -n "$pkg" ] && libpkgs+=("$pkg")
done
[ ${#libpkgs[@]} -eq 0 ] || deps="$deps, $(printf '%s\n' "${libpkgs[@]}" | sort -u | paste -sd, | sed 's/,/, /g')"
say "installing in the root: $deps"
if ! "${nspawn[@]}" -D "$base" --pipe -- env DEBIAN_FRONTEND=noninteractive \
  apt-get satisfy -y -qq --no-install-recommends "$deps" >"$work/deps.log" 2>&1; then
  "${nspawn[@]}" -D "$base" --pipe -- apt-get update -qq >>"$work/deps.log" 2>&1
  "${nspawn[@]}" -D "$base" --pipe -- env DEBIAN_FRONTEND=noninteractive \
    apt-get satisfy -y -qq --no-install-recommends "$deps" >>"$work/deps.log" 2>&1 ||
    die "cannot install the dependencies in the root, see $work/deps.log"
fi

# This run's system: a fresh copy of the root with the package, the two
# companion programs, a recorded node answer and the guest script, which a
# unit runs at every boot: it reboots the system once and powers it off at the
# end (or when it fails).
say "copying the root to $run"
rm -rf "$run"
cp -a --reflink=auto "$base" "$run"
: >"$work/console.log"
mkdir -p "$run/lk-check/out"
cp "$deb" "$run/lk-check/"
cp "$src/tests/es_metrics/data/nodestats-7.17.json" "$run/lk-check/nodestats.json"
install -m 0755 packaging/check-systemd-guest.sh "$run/lk-check/guest.sh"
install -m 0755 "$fake" "$recv" "$run/usr/local/bin/"
cat >"$run/etc/systemd/system/lk-check.service" <<'EOF'
[Unit]
Description=lk-es-metrics package check
After=multi-user.target
FailureAction=poweroff

[Service]
Type=exec
ExecStart=/lk-check/guest.sh

[Install]
WantedBy=multi-user.target
EOF
ln -s ../lk-check.service "$run/etc/systemd/system/multi-user.target.wants/lk-check.service"

say "booting the system (systemd as PID 1; two boots, about 2.5 minutes)"
res=$run/lk-check/out/results
: >"$res"
start=$SECONDS
# The guest reboots once (systemd-nspawn then ends with status 133) and
# powers off at the end.
for boot_no in 1 2; do
  left=$((limit - (SECONDS - start)))
  [ "$left" -gt 0 ] || break
  from=$(($(wc -l <"$res") + 1))
  timeout -k 30 "$left" "${nspawn[@]}" -D "$run" -b --private-network --machine=lk-check \
    </dev/null >>"$work/console.log" 2>&1 &
  boot=$!
  tail -n +"$from" -F --pid=$boot "$res" 2>/dev/null | grep --line-buffered -vx 'END\|REBOOT' || true
  wait $boot && rc=0 || rc=$?
  say "boot $boot_no ran until $((SECONDS - start)) s (systemd-nspawn status $rc)"
  [ "$rc" -eq 133 ] || break
done
passed=$(grep -c '^PASS ' "$res" || true)
failed=$(grep -c '^FAIL ' "$res" || true)
if ! grep -qx END "$res"; then
  echo "FAIL the checks did not finish (see $work/console.log and $run/lk-check/out/guest.log)"
  failed=$((failed + 1))
fi
if [ "$passed" -eq 0 ]; then
  echo "FAIL no check passed"
  failed=$((failed + 1))
fi
echo "systemd check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
