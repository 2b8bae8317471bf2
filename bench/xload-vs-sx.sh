#!/usr/bin/env bash
# VokXLoad in the ARM boot block's form sending a 256 KiB module over a socat
# pseudo-terminal pair to lrzsz's rx -c -b, beside lrzsz's own sx sending the
# same bytes to rx -c -b the same way; then the simulated unit's own start
# form (setup mode, a 4 MiB module, rate of the dialogue from VokXLoad's
# statistics line) with /NoAck:10 against /NoAck:0, to show what the window
# of delayed replies buys. Prints the times and the ratios; not part of CI.
# Every process started here is stopped by its pid.
#
#   bash bench/xload-vs-sx.sh [runs]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
bin="$top/build/bin"

[ -x "$bin/VokXLoad" ] && [ -x "$bin/KdrSim" ] || bash "$top/scripts/build.sh"
for p in socat rx sx bc; do
  command -v "$p" >/dev/null || { echo "$p is needed (scripts/setup.sh installs lrzsz and socat)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/xload-bench.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

size=$((256 * 1024))
head -c "$size" /dev/urandom >"$work/fw.xmd"
tail -c +129 "$work/fw.xmd" >"$work/body.bin"
head -c $((4 * 1024 * 1024)) /dev/urandom >"$work/big.xmd"

now() { date +%s.%N; }

start_pair() {
  rm -f "$work/a" "$work/b"
  socat pty,raw,echo=0,link="$work/a" pty,raw,echo=0,link="$work/b" &
  pair=$!
  pids+=("$pair")
  for _ in $(seq 200); do [ -e "$work/a" ] && [ -e "$work/b" ] && return; sleep 0.02; done
  echo "socat made no pair" >&2
  exit 1
}
stop_pair() { kill "$pair" 2>/dev/null || true; wait "$pair" 2>/dev/null || true; }

# rx on its end through a second socat: on a socket pair its queue purges
# cannot drop what the sender has in flight (see tests/loaders/xload).
run_rx() { (cd "$work" && rm -f received.bin && socat FILE:"$work/b",raw,echo=0 EXEC:"rx -c -b received.bin" 2>/dev/null); }

xload_arm() {
  start_pair
  : >"$work/out"
  KDR_COM1="$work/a" "$bin/VokXLoad" /Com:1 /Arm /NoAck:0 "$work/fw.xmd" >"$work/out" 2>&1 &
  local loader=$!
  pids+=("$loader")
  for _ in $(seq 500); do grep -q "Waiting for internal device loader request" "$work/out" && break; sleep 0.01; done
  sleep 0.4
  local t0 t1
  t0=$(now)
  run_rx
  t1=$(now)
  wait "$loader" || { echo "VokXLoad failed:" >&2; cat "$work/out" >&2; exit 1; }
  stop_pair
  cmp -s "$work/received.bin" "$work/body.bin" || { echo "VokXLoad: received bytes differ" >&2; exit 1; }
  echo "$t1 - $t0" | bc -l
}

sx_arm() {
  start_pair
  local t0 t1
  t0=$(now)
  sx -b "$work/body.bin" <"$work/a" >"$work/a" 2>/dev/null &
  local sender=$!
  pids+=("$sender")
  run_rx
  t1=$(now)
  wait "$sender" || true
  stop_pair
  cmp -s "$work/received.bin" "$work/body.bin" || { echo "sx: received bytes differ" >&2; exit 1; }
  echo "$t1 - $t0" | bc -l
}

own_form() {
  local window=$1
  KDR_COM2="$sim_pty" "$bin/VokXLoad" /Com:2 /Type:Data_D /NoAck:"$window" /PostInit: "$work/big.xmd" \
    >"$work/own.out" 2>&1 || { echo "VokXLoad /NoAck:$window failed:" >&2; cat "$work/own.out" >&2; exit 1; }
  # The dialogue alone, from the statistics line's rate (bytes per second).
  grep -o 'counts are \.* [0-9:]*' "$work/own.out" | sed 's/.* //' | awk -F: '{print $4}'
  # The unit goes back to its setup mode after the load.
  sleep 0.5
}

best() { sort -g | head -1; }

echo "256 KiB module, $runs runs each, best time"
x=$(for _ in $(seq "$runs"); do xload_arm; done | best)
s=$(for _ in $(seq "$runs"); do sx_arm; done | best)
printf 'VokXLoad /Arm -> rx -c -b : %6.2f s\n' "$x"
printf 'sx -b        -> rx -c -b : %6.2f s\n' "$s"
printf 'ratio VokXLoad/sx        : %6.2f\n' "$(echo "$x / $s" | bc -l)"

"$bin/KdrSim" --address none --discovery-port 0 --xmodem-pty --xmodem-start setup \
  --xmodem-reboot-ms 100 >"$work/sim.out" 2>&1 &
pids+=("$!")
sim_pty=""
for _ in $(seq 200); do
  sim_pty=$(grep -o 'xmodem pty [^ ]*' "$work/sim.out" | awk '{print $3}' || true)
  [ -n "$sim_pty" ] && break
  sleep 0.02
done
[ -n "$sim_pty" ] || { echo "KdrSim gave no pseudo-terminal" >&2; cat "$work/sim.out" >&2; exit 1; }
echo "simulated unit, own start form, 4 MiB module, best rate of $runs runs"
w10=$(for _ in $(seq "$runs"); do own_form 10; done | sort -g | tail -1)
w0=$(for _ in $(seq "$runs"); do own_form 0; done | sort -g | tail -1)
printf 'own start form /NoAck:10 : %6u bytes/s\n' "$w10"
printf 'own start form /NoAck:0  : %6u bytes/s\n' "$w0"
printf 'ratio /NoAck:10 over 0   : %6.2f\n' "$(echo "$w10 / $w0" | bc -l)"
