#!/bin/bash
# The checks of check-systemd.sh, run inside the booted system by the unit
# lk-check.service (systemd is PID 1 there). Installs the package from
# /lk-check, drives lk-es-metrics.service with systemctl and writes one
# "PASS name" or "FAIL name: why" line per check to /lk-check/out/results.
# The first boot ends with a reboot (into the checks of an enabled, configured
# unit at boot), the second with "END" and a power-off.
set -u

in=/lk-check
out=$in/out
res=$out/results
unit=lk-es-metrics.service
conf=/etc/larkspindle/lk-es-metrics.conf
hostid=4242
logfile=/var/log/larkspindle/lk-es-metrics_$hostid.log
aggr_dir=/run/larkspindle/lk-aggregator
aggr_out=$out/aggr.out
restart_sec=10   # the unit's RestartSec
mkdir -p "$out"
exec >>"$out/guest.log" 2>&1
# The trace goes to the log only, not into the reasons that checks print.
exec 9>>"$out/guest.log"
BASH_XTRACEFD=9
set -x

pass() { echo "PASS $1${2:+ ($2)}" >>"$res"; }
fail() { echo "FAIL $1: $2" >>"$res"; }
# check NAME COMMAND...: the command prints why it failed.
check() {
  local name=$1 why
  shift
  if why=$("$@" 2>&1); then pass "$name" "$(echo "$why" | tail -n 1)"; else fail "$name" "$(echo "${why:-failed}" | tail -n 4 | tr '\n' ' ')"; fi
}

prop() { systemctl show -P "$1" "$unit"; }
now_us() { echo $(($(date +%s%N) / 1000)); }
# wait_until SECONDS COMMAND...: polls every 0.2 s.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.2
  done
}
is_state() { [ "$(prop ActiveState)/$(prop SubState)" = "$1" ]; }
is_running() { is_state active/running; }
is_failed() { [ "$(prop ActiveState)" = failed ]; }
is_auto_restart() { [ "$(prop SubState)" = auto-restart ]; }
restarts_at_least() { [ "$(prop NRestarts)" -ge "$1" ]; }

# expect WHAT ACTUAL WANTED: prints the difference when they differ.
expect() {
  [ "$2" = "$3" ] && return 0
  echo "$1 is '$2', expected '$3'"
  return 1
}

journal_cursor() { journalctl -q -n 1 -o cat --show-cursor 2>/dev/null | sed -n 's/^-- cursor: //p'; }
# The unit's journal since the cursor.
unit_journal() { journalctl -q -o cat -u "$unit" --after-cursor="$1" 2>/dev/null; }
journal_has() { unit_journal "$1" | grep -qF -- "$2"; }
# seen CURSOR TEXT [FILE]: TEXT in the unit's journal or in FILE.
seen() { journal_has "$1" "$2" || { [ -n "${3:-}" ] && grep -qF -- "$2" "$3"; }; }

write_conf() {
  printf '%s\n' "$1" >"$conf"
}
# A configuration that runs without the hosted API: writes muted, no
# configuration fetched, the API on a closed loopback port.
runnable() {
  local extra=${1:-}
  write_conf "{\"host-id\": \"$hostid\", \"api-token\": \"check-token\", \"fetch-config\": false, \"dry-run\": true,
  \"api-uri\": \"http://127.0.0.1:9/api\", \"log-level\": 4${extra:+, $extra}}"
}

# Stops the unit and forgets its failures and restart count.
fresh() {
  systemctl stop "$unit"
  systemctl reset-failed "$unit" 2>/dev/null
  return 0
}

node_start() {
  systemctl is-active -q lk-check-node && return 0
  systemd-run -q --unit=lk-check-node -p StandardOutput=file:$out/node.out -p StandardError=file:$out/node.err \
    /usr/local/bin/lk-fake-es --listen=127.0.0.1:9200 --stats=$in/nodestats.json --advance
  wait_until 10 grep -q listening $out/node.out
}
node_stop() { systemctl stop lk-check-node 2>/dev/null; return 0; }

# Points from this host in the receiver's output: "host ts name value kind".
points() { grep -cE "^$hostid [0-9]+ es\.status\.node\." "$aggr_out" 2>/dev/null; }
point_seconds() { grep -E "^$hostid [0-9]+ es\.status\.node\." "$aggr_out" 2>/dev/null | cut -d' ' -f2 | sort -u | wc -l; }
points_above() { [ "$(point_seconds)" -gt "$1" ]; }

# "1min 30s" (systemctl's time span) as whole seconds.
seconds_of() {
  local total=0 t
  for t in $1; do
    case $t in
      *ms) ;;
      *min) total=$((total + ${t%min} * 60)) ;;
      *s) total=$((total + ${t%s})) ;;
      *h) total=$((total + ${t%h} * 3600)) ;;
    esac
  done
  echo "$total"
}

mode_of() { stat -c '%U:%G %a' "$1" 2>&1; }

deb=$(ls $in/lk-es-metrics_*_amd64.deb | head -n 1)
dirs_ok() {
  local bad=0
  expect /run/larkspindle "$(mode_of /run/larkspindle)" "larkspindle:larkspindle 755" || bad=1
  expect /run/lock/larkspindle "$(mode_of /run/lock/larkspindle)" "larkspindle:larkspindle 755" || bad=1
  expect /var/log/larkspindle "$(mode_of /var/log/larkspindle)" "larkspindle:larkspindle 750" || bad=1
  expect /var/run/larkspindle "$(readlink -f /var/run/larkspindle)" /run/larkspindle || bad=1
  expect /var/lock/larkspindle "$(readlink -f /var/lock/larkspindle)" /run/lock/larkspindle || bad=1
  return $bad
}

# The first boot: everything up to the reboot.
if [ ! -f $out/rebooted ]; then

# ---------------------------------------------------------------- install
install_pkg() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" >$out/install.log 2>&1 ||
    { tail -n 5 $out/install.log; return 1; }
}
check "install: apt-get installs the package" install_pkg
cp "$conf" $out/sample.conf

user_ok() {
  local pw
  pw=$(getent passwd larkspindle) || { echo "no user larkspindle"; return 1; }
  getent group larkspindle >/dev/null || { echo "no group larkspindle"; return 1; }
  local uid gid home shell
  IFS=: read -r _ _ uid gid _ home shell <<<"$pw"
  [ "$uid" -lt 1000 ] || { echo "uid $uid is not a system uid"; return 1; }
  expect "primary group" "$(getent group "$gid" | cut -d: -f1)" larkspindle &&
    expect home "$home" /nonexistent && expect shell "$shell" /usr/sbin/nologin
}
check "install: system user and group larkspindle" user_ok
check "install: unit enabled" expect is-enabled "$(systemctl is-enabled $unit)" enabled
check "install: unit loaded, not started" expect state "$(prop LoadState)/$(prop ActiveState)" loaded/inactive
check "install: configuration root:larkspindle 0640" expect mode "$(mode_of $conf)" "root:larkspindle 640"
check "install: systemd-analyze verify is clean" systemd-analyze verify $unit

# ------------------------------------------- the sample configuration (status 1)
# no_restart STATUS JOURNAL_TEXT: the started unit fails with STATUS and is
# not restarted after RestartSec.
no_restart() {
  local status=$1 text=$2 cur
  cur=$(journal_cursor)
  systemctl start $unit || { echo "systemctl start failed"; return 1; }
  wait_until 30 is_failed || { echo "not failed in 30 s: $(prop ActiveState)/$(prop SubState)"; return 1; }
  expect Result "$(prop Result)" exit-code || return 1
  expect ExecMainStatus "$(prop ExecMainStatus)" "$status" || return 1
  wait_until 10 seen "$cur" "$text" "${3:-}" || { echo "'$text' neither in the journal nor in ${3:-the log}"; return 1; }
  sleep $((restart_sec + 3))
  expect "state after RestartSec" "$(prop ActiveState)" failed || return 1
  expect NRestarts "$(prop NRestarts)" 0
}

fresh
check "status 1: the sample configuration (host-id 0) fails and is not restarted" \
  no_restart 1 "host-id flag required"

# ------------------------------------------------------------ start
fresh
node_start
runnable '"log-type": "file"'
start_ok() {
  local t0=$SECONDS
  systemctl start $unit || { echo "systemctl start failed"; return 1; }
  wait_until 10 is_running || { echo "not running: $(prop ActiveState)/$(prop SubState)"; return 1; }
  sleep 3
  is_running || { echo "stopped after start: $(prop Result) status $(prop ExecMainStatus)"; return 1; }
  local pid user
  pid=$(prop MainPID)
  user=$(ps -o user= -p "$pid")
  expect "agent user" "$user" larkspindle
}
check "start: systemctl start runs the agent as larkspindle" start_ok

check "start: folders /run/larkspindle 0755, /run/lock/larkspindle 0755, /var/log/larkspindle 0750" dirs_ok

agent_files_ok() {
  local bad=0
  expect "lock file" "$(mode_of /run/lock/larkspindle/lk-es-metrics_$hostid)" "larkspindle:larkspindle 400" || bad=1
  wait_until 5 test -S /run/larkspindle/lk-es-metrics_$hostid/ipc || { echo "no sample socket"; bad=1; }
  expect "sample folder" "$(mode_of /run/larkspindle/lk-es-metrics_$hostid)" "larkspindle:larkspindle 700" || bad=1
  return $bad
}
check "start: lock file and the sample socket's private folder" agent_files_ok

log_ok() {
  wait_until 5 grep -q "lk-es-metrics version .* on host $hostid starting" "$logfile" ||
    { echo "no start line in $logfile: $(tail -n 2 "$logfile" 2>&1)"; return 1; }
  expect "log file" "$(mode_of "$logfile")" "larkspindle:larkspindle 640"
}
check "logging: the log file is written (log-type file)" log_ok

points_ok() {
  install -d -o larkspindle -g larkspindle -m 0750 "$aggr_dir"
  # The receiver stands in for the aggregator: a sibling agent of the same user.
  systemd-run -q --unit=lk-check-aggr -p User=larkspindle -p StandardOutput=file:$aggr_out \
    -p StandardError=file:$out/aggr.err /usr/local/bin/lk-aggr-receiver --unix=$aggr_dir/ipc.gob
  wait_until 40 points_above 3 ||
    { echo "points in $(point_seconds) seconds; receiver: $(tail -n 2 $out/aggr.err)"; return 1; }
}
check "start: points flow from the node to the aggregator socket in /run/larkspindle" points_ok

clean_log() {
  local found
  [ -s "$logfile" ] || { echo "no log"; return 1; }
  found=$(grep -iE "permission denied|read-only file system|operation not permitted" "$logfile")
  [ -z "$found" ] || { echo "$found" | head -n 3; return 1; }
}
check "logging: no permission, read-only or error lines under the sandbox" clean_log

# ------------------------------------------------------------ clean stop
stop_ok() {
  local restarts cur t0 t1 limit
  restarts=$(prop NRestarts)
  limit=$(seconds_of "$(prop TimeoutStopUSec)")
  cur=$(journal_cursor)
  t0=$(now_us)
  systemctl stop $unit || { echo "systemctl stop failed"; return 1; }
  t1=$(now_us)
  expect ActiveState "$(prop ActiveState)" inactive || return 1
  expect Result "$(prop Result)" success || return 1
  expect ExecMainCode "$(prop ExecMainCode)" 1 || return 1   # exited, not killed
  expect ExecMainStatus "$(prop ExecMainStatus)" 0 || return 1
  [ $(((t1 - t0) / 1000000)) -lt "$limit" ] || { echo "stop took $(((t1 - t0) / 1000)) ms, limit ${limit} s"; return 1; }
  grep -q "exiting on" "$logfile" || { echo "no exit line in the log"; return 1; }
  sleep $((restart_sec + 3))
  expect "state after RestartSec" "$(prop ActiveState)" inactive || return 1
  expect NRestarts "$(prop NRestarts)" "$restarts" || return 1
  echo "stopped in $(((t1 - t0) / 1000)) ms"
}
check "stop: systemctl stop ends the agent with status 0 in time, no restart" stop_ok
check "stop: /run/larkspindle and /run/lock/larkspindle are kept" test -d /run/larkspindle -a -d /run/lock/larkspindle -a -S $aggr_dir/ipc.gob

# ------------------------------------------------------------ journal logging
journal_ok() {
  local cur
  fresh
  runnable '"log-type": "stderr"'
  cur=$(journal_cursor)
  systemctl start $unit || return 1
  wait_until 15 journal_has "$cur" "on host $hostid starting" || { echo "no start line in the journal"; return 1; }
  systemctl stop $unit
  wait_until 10 journal_has "$cur" "exiting on" || { echo "no exit line in the journal"; return 1; }
  expect ExecMainStatus "$(prop ExecMainStatus)" 0
}
check "logging: log-type stderr goes to the journal" journal_ok

# /dev/log under PrivateDevices: the syslog lines reach the journal too.
syslog_ok() {
  local cur
  fresh
  runnable '"log-type": "syslog"'
  cur=$(journal_cursor)
  systemctl start $unit || return 1
  wait_until 15 journal_has "$cur" "on host $hostid starting" || { echo "no start line in the journal"; return 1; }
  # The short form shows the syslog tag as "tag[pid]:".
  journalctl -q -o short -u $unit --after-cursor="$cur" | grep -q "lk-es-metrics_$hostid\[[0-9]*\]: .*on host $hostid starting" ||
    { echo "no line with the syslog tag lk-es-metrics_$hostid"; return 1; }
  systemctl stop $unit
  expect ExecMainStatus "$(prop ExecMainStatus)" 0
}
check "logging: log-type syslog goes to the journal through /dev/log" syslog_ok

rotate_ok() {
  fresh
  rm -f "$logfile".*
  head -c 999990 /dev/zero | tr '\0' 'x' >"$logfile"
  chown larkspindle:larkspindle "$logfile"
  runnable '"log-type": "file", "log-max-size": 1, "log-max-backups": 2'
  systemctl start $unit || return 1
  wait_until 15 grep -q "on host $hostid starting" "$logfile" || { echo "no start line after rotation"; ls -l /var/log/larkspindle; return 1; }
  local backups
  backups=$(ls "$logfile".* 2>/dev/null | wc -l)
  systemctl stop $unit
  [ "$backups" -ge 1 ] || { echo "no backup: $(ls /var/log/larkspindle)"; return 1; }
}
check "logging: the log rotates inside LogsDirectory" rotate_ok

# ------------------------------------------------------------ restarts
# restart_after_failure CODE STATUS: after the failure the unit waits
# RestartSec (auto-restart), then starts the agent again.
restart_after() {
  local code=$1 status=$2 exit_us start_us gap
  wait_until 60 is_auto_restart || { echo "no auto-restart: $(prop ActiveState)/$(prop SubState) $(prop Result)"; return 1; }
  exit_us=$(prop ExecMainExitTimestampMonotonic)
  expect ExecMainCode "$(prop ExecMainCode)" "$code" || return 1
  expect ExecMainStatus "$(prop ExecMainStatus)" "$status" || return 1
  wait_until $((restart_sec + 10)) restarts_at_least 1 || { echo "not restarted: NRestarts $(prop NRestarts)"; return 1; }
  start_us=$(prop ExecMainStartTimestampMonotonic)
  gap=$(((start_us - exit_us) / 1000))
  [ "$gap" -ge $((restart_sec * 1000 - 100)) ] && [ "$gap" -le $((restart_sec * 1000 + 3000)) ] ||
    { echo "restarted ${gap} ms after the failure"; return 1; }
  echo "restarted ${gap} ms after the failure"
}

kill_restart() {
  fresh
  runnable '"log-type": "file"'
  systemctl start $unit && wait_until 10 is_running || return 1
  sleep 2
  local pid=$(prop MainPID)
  systemctl kill -s SIGKILL $unit
  restart_after 2 9 || return 1   # code 2: killed, by signal 9
  wait_until 5 is_running || { echo "not running after the restart"; return 1; }
  [ "$(prop MainPID)" != "$pid" ] || { echo "same MainPID"; return 1; }
}
check "restart: an agent killed by SIGKILL is restarted after RestartSec" kill_restart

status2_restart() {
  local cur
  fresh
  node_stop
  runnable '"log-type": "stderr"'
  cur=$(journal_cursor)
  systemctl start $unit || return 1
  restart_after 1 2 || return 1   # code 1: exited, with status 2
  journal_has "$cur" "cannot connect to db" || { echo "no 'cannot connect to db' in the journal"; return 1; }
}
check "restart: status 2 (no node, fetch-config false) is restarted after RestartSec" status2_restart
fresh
node_start

# ------------------------------------------------------------ no restart
fresh
runnable '"log-type": "bogus"'
check "status 1: a bad option value fails and is not restarted" no_restart 1 "illegal value for --log-type"
fresh
write_conf "{\"host-id\": \"$hostid\", \"api-token\": \"\", \"fetch-config\": false, \"dry-run\": true}"
check "status 3: no api-token fails and is not restarted" no_restart 3 "api-token flag required"
fresh
runnable '"log-type": "stderr", "proxy-uri": "ftp://proxy.invalid:21"'
check "status 4: a bad proxy-uri fails and is not restarted" no_restart 4 "bad proxy"

second_instance() {
  fresh
  runnable '"log-type": "file"'
  # The first instance, started by hand as the README says: as the agent's
  # user, with the service's configuration. It makes the lock file and the log.
  rm -f /run/lock/larkspindle/lk-es-metrics_$hostid "$logfile"
  runuser -u larkspindle -- /usr/sbin/lk-es-metrics --config-file=$conf >$out/hand.log 2>&1 &
  local hand=$!
  wait_until 10 grep -q "on host $hostid starting" "$logfile" ||
    { echo "hand instance: $(tail -n 2 "$logfile" $out/hand.log)"; kill $hand; return 1; }
  no_restart 5 "another instance appears to be running" "$logfile"
  local rc=$?
  kill -TERM $hand
  wait $hand
  return $rc
}
check "status 5: a second instance fails and is not restarted" second_instance

# The hand instance has gone; the files it made do not stand in the way.
fresh
runnable '"log-type": "file"'
check "start: runs again once the other instance (run by hand as larkspindle) has gone" start_ok

# LK_ variables in /etc/default/lk-es-metrics override the configuration file.
environment_ok() {
  fresh
  cp $out/sample.conf "$conf"
  printf '%s\n' LK_HOST_ID=4343 LK_API_TOKEN=check-token LK_FETCH_CONFIG=false LK_DRY_RUN=true \
    LK_API_URI=http://127.0.0.1:9/api >/etc/default/lk-es-metrics
  systemctl start $unit || return 1
  wait_until 15 grep -q "on host 4343 starting" /var/log/larkspindle/lk-es-metrics_4343.log ||
    { echo "not started with the environment's values: $(prop ActiveState) status $(prop ExecMainStatus)"; return 1; }
  is_running || { echo "not running"; return 1; }
  systemctl stop $unit
  rm -f /etc/default/lk-es-metrics /var/log/larkspindle/lk-es-metrics_4343.log
}
check "configuration: LK_ variables in /etc/default/lk-es-metrics override the file" environment_ok

# ------------------------------------------------------------ reboot
# A configured, enabled unit starts at boot, after the fake node (a unit of
# its own now); the folders in /run come back.
  fresh
  runnable '"log-type": "file"'
  printf '%s\n' "[Unit]" "Before=$unit" "[Service]" \
    "ExecStart=/usr/local/bin/lk-fake-es --listen=127.0.0.1:9200 --stats=$in/nodestats.json --advance" \
    "[Install]" "WantedBy=multi-user.target" >/etc/systemd/system/lk-check-node.service
  node_stop
  systemctl enable -q lk-check-node
  touch $out/rebooted
  echo REBOOT >>"$res"
  systemctl --no-block reboot
  exit 0
fi

# The second boot.

boot_ok() {
  local started check_started
  started=$(prop ExecMainStartTimestampMonotonic)
  check_started=$(systemctl show -P ExecMainStartTimestampMonotonic lk-check.service)
  [ "$started" -gt 0 ] && [ "$started" -lt "$check_started" ] ||
    { echo "not started at boot: $(prop ActiveState)/$(prop SubState), started at $started"; return 1; }
  wait_until 10 is_running || { echo "not running: $(prop ActiveState)/$(prop SubState)"; return 1; }
  expect NRestarts "$(prop NRestarts)" 0 || return 1
  wait_until 10 grep -q "connected to Elasticsearch" "$logfile" || { echo "not connected"; return 1; }
}
check "boot: the enabled unit starts at boot" boot_ok
check "boot: folders /run/larkspindle 0755, /run/lock/larkspindle 0755, /var/log/larkspindle 0750" dirs_ok

# ------------------------------------------------------------ package life
reinstall_ok() {
  local pid
  pid=$(prop MainPID)
  cp "$conf" $out/edited.conf
  DEBIAN_FRONTEND=noninteractive apt-get install -y --reinstall "$deb" >>$out/install.log 2>&1 ||
    { echo "reinstall failed"; return 1; }
  wait_until 10 is_running || { echo "not running after the upgrade"; return 1; }
  [ "$(prop MainPID)" != "$pid" ] || { echo "not restarted by the upgrade (MainPID $pid)"; return 1; }
  cmp -s "$conf" $out/edited.conf || { echo "configuration edits lost"; return 1; }
  expect mode "$(mode_of $conf)" "root:larkspindle 640"
}
check "upgrade: reinstalling restarts the running agent and keeps the configuration" reinstall_ok

remove_ok() {
  DEBIAN_FRONTEND=noninteractive apt-get remove -y lk-es-metrics >>$out/install.log 2>&1 || { echo "remove failed"; return 1; }
  pgrep -x lk-es-metrics >/dev/null && { echo "agent still running"; return 1; }
  [ ! -e /usr/sbin/lk-es-metrics ] || { echo "agent still installed"; return 1; }
  [ -f "$conf" ] || { echo "configuration removed"; return 1; }
  [ -f "$logfile" ] || { echo "log removed"; return 1; }
  getent passwd larkspindle >/dev/null || { echo "user removed"; return 1; }
}
check "remove: stops the agent, keeps configuration, log and user" remove_ok

purge_ok() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y lk-es-metrics >>$out/install.log 2>&1 || { echo "purge failed"; return 1; }
  [ ! -e "$conf" ] || { echo "configuration kept"; return 1; }
  ls /var/log/larkspindle/lk-es-metrics_* >/dev/null 2>&1 && { echo "logs kept"; return 1; }
  getent passwd larkspindle >/dev/null || { echo "user removed"; return 1; }
  [ ! -L /etc/systemd/system/$unit ] || { echo "unit left masked"; return 1; }
  [ ! -e /etc/systemd/system/multi-user.target.wants/$unit ] || { echo "unit left enabled"; return 1; }
}
check "purge: deletes configuration and logs, keeps the user, no mask or enablement left" purge_ok

systemctl disable -q --now lk-check-node
journalctl --no-pager >$out/journal.txt 2>&1
echo END >>"$res"
systemctl --no-block poweroff
