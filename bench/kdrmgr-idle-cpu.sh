#!/usr/bin/env bash
# KdrMgr's CPU, all its threads together, while it is linked to an idle
# simulated unit: the unit on 127.0.0.2 inside a private network namespace,
# KdrMgr offscreen with a profile that names that address. Once the unit's
# identification shows in SysLog.log the process's CPU time is sampled over
# a window of seconds. Prints figures only (target: below 2% of one core).
#
#   bash bench/kdrmgr-idle-cpu.sh [seconds]      (after scripts/build.sh)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "${KDR_IN_NETNS:-}" != "1" ]; then
  exec "$top/tests/netns/run-in-netns.sh" bash "$0" "$@"
fi
seconds=${1:-10}
bin=$top/build/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/kdr-idle-cpu-XXXXXX")
logs=kdr-idle-cpu-logs-$$ # beside the program: the logs folder is relative to it
sim=
mgr=
cleanup() {
  [ -n "$mgr" ] && kill -TERM "$mgr" 2>/dev/null && wait "$mgr" 2>/dev/null || true
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null || true
  rm -rf "$work" "$bin/$logs"
}
trap cleanup EXIT

printf '[Log]\r\nLogsPath=%s\r\nSysLog=1\r\n[Interface]\r\nInterfaceType=3\r\nHostAddress=127.0.0.2\r\n' \
  "$logs" >"$work/KDRMGR.INI"
head -c 1048576 /dev/zero >"$work/card.img"
"$bin/KdrSim" --address 127.0.0.2 --image "$work/card.img" --quiet &
sim=$!
sleep 0.3
QT_QPA_PLATFORM=offscreen KDR_PROFILE="$work/KDRMGR.INI" "$bin/KdrMgr" 2>/dev/null &
mgr=$!

syslog=$bin/$logs/SysLog.log
for _ in $(seq 200); do
  grep -q "Flash Media Type" "$syslog" 2>/dev/null && break
  sleep 0.05
done
if ! grep -q "Flash Media Type" "$syslog" 2>/dev/null; then
  echo "KdrMgr did not link to the simulated unit" >&2
  exit 1
fi
sleep 1 # the settings and the slots arrive right after the identification

ticks() { awk '{print $14 + $15}' "/proc/$mgr/stat"; }
# Per thread: "<tid> <name> <ticks>" (the name may hold blanks).
thread_ticks() {
  for t in /proc/"$mgr"/task/*; do
    sed -E 's/^([0-9]+) \((.*)\) (.*)$/\1 \2|\3/' "$t/stat" |
      awk -F'|' '{split($2, f, " "); print $1 "|" f[12] + f[13]}'
  done
}
hz=$(getconf CLK_TCK)
threads=$(ls "/proc/$mgr/task" | wc -l)
t0=$(ticks)
thread_ticks >"$work/threads0"
s0=$(date +%s.%N)
sleep "$seconds"
t1=$(ticks)
thread_ticks >"$work/threads1"
s1=$(date +%s.%N)
awk -v t="$((t1 - t0))" -v hz="$hz" -v s0="$s0" -v s1="$s1" -v n="$threads" 'BEGIN {
  wall = s1 - s0
  printf "KdrMgr linked to an idle unit: %.2f s CPU in %.1f s = %.2f%% of one core (%d threads)\n",
         t / hz, wall, 100 * t / hz / wall, n
}'
# Where it went, the busiest threads first.
echo "  busiest threads (thread id - process id, CPU seconds; 0 is the GUI thread):"
awk -F'|' -v hz="$hz" -v pid="$mgr" 'NR == FNR { before[$1] = $2; next }
  { d = $2 - before[$1]; split($1, id, " ");
    if (d > 0) printf "  %+4d %6.2f\n", id[1] - pid, d / hz }' \
  "$work/threads0" "$work/threads1" | sort -k2 -rn | head -6
