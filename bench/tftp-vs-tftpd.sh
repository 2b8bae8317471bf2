#!/usr/bin/env bash
# VokTLoad sending a 4 MiB module to the simulated unit's loader side, beside
# tftpd-hpa serving the same file to atftp, both lock-step with 1024-byte
# blocks over the machine's own loopback (tftpd-hpa will not start in a
# loopback-only namespace). Prints both times and their ratio; not part of
# CI. Nothing leaves 127.0.0.1; every process started here is stopped by its
# pid.
#
#   bash bench/tftp-vs-tftpd.sh [runs]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
bin="$top/build/bin"
sim_port=47169
loader_port=47170
tftpd_port=47171

[ -x "$bin/VokTLoad" ] && [ -x "$bin/KdrSim" ] || bash "$top/scripts/build.sh"

# tftpd-hpa's package starts a server on port 69 when it is installed; its
# start is refused here, and in.tftpd runs by hand below.
missing=()
command -v in.tftpd >/dev/null || missing+=(tftpd-hpa)
command -v atftp >/dev/null || missing+=(atftp)
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || { echo "install ${missing[*]} (as root)" >&2; exit 1; }
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod +x "$policy"
    made_policy=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
  [ "$made_policy" -eq 0 ] || rm -f "$policy"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tftp-bench.XXXXXX")
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

head -c $((4 * 1024 * 1024)) /dev/urandom >"$work/fw.xmd"
chmod 644 "$work/fw.xmd"

"$bin/KdrSim" --address none --loader --loader-address 127.0.0.1 --loader-port "$sim_port" \
  --quiet >"$work/sim.log" 2>&1 &
pids+=($!)
in.tftpd --foreground --listen --address "127.0.0.1:$tftpd_port" --secure "$work" \
  >"$work/tftpd.log" 2>&1 &
pids+=($!)
sleep 0.5

now() { date +%s.%N; }
best_v=""
best_t=""
for i in $(seq "$runs"); do
  t0=$(now)
  "$bin/VokTLoad" "/Dev:127.0.0.1:$sim_port" "/SrcPort:$loader_port" /Wait:5 "$work/fw.xmd" \
    >"$work/voktload.log" 2>&1 || { cat "$work/voktload.log"; exit 1; }
  t1=$(now)
  rm -f "$work/got.bin"
  atftp --option "blksize 1024" -g -r fw.xmd -l "$work/got.bin" 127.0.0.1 "$tftpd_port" \
    >"$work/atftp.log" 2>&1 || { cat "$work/atftp.log"; exit 1; }
  t2=$(now)
  cmp -s "$work/fw.xmd" "$work/got.bin" || { echo "tftpd-hpa sent other bytes" >&2; exit 1; }
  v=$(awk "BEGIN { print $t1 - $t0 }")
  t=$(awk "BEGIN { print $t2 - $t1 }")
  printf 'run %d: VokTLoad %.3f s, tftpd-hpa %.3f s\n' "$i" "$v" "$t"
  if [ -z "$best_v" ] || awk "BEGIN { exit !($v < $best_v) }"; then best_v=$v; fi
  if [ -z "$best_t" ] || awk "BEGIN { exit !($t < $best_t) }"; then best_t=$t; fi
done
printf 'best of %d, 4 MiB in 1024-byte blocks: VokTLoad %.3f s, tftpd-hpa %.3f s, ratio %.2f (target <= 1)\n' \
  "$runs" "$best_v" "$best_t" "$(awk "BEGIN { print $best_v / $best_t }")"
