#!/usr/bin/env bash
# Sets up the machine, builds the system and runs it: the simulated unit on
# 127.0.0.2 (this machine's loopback) and KdrMgr with a profile of its own
# (build/demo/KDRMGR.INI) that reaches that unit over IP by its address, so
# the window shows a linked unit, its slots and its log. Closing the window
# ends both. Without a display it says how to run it instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh"
bin=$top/build/bin
demo=$top/build/demo

if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<EOF
Built into $bin, but there is no display to show KdrMgr's window on
(neither DISPLAY nor WAYLAND_DISPLAY is set). Run it on a desktop, or:
  under a virtual display:  xvfb-run -a bash scripts/run.sh
  with no window at all:    QT_QPA_PLATFORM=offscreen bash scripts/run.sh
EOF
  exit 1
fi

mkdir -p "$demo"
profile=$demo/KDRMGR.INI
if [ -f "$profile" ]; then
  # The operator's other settings stay; the interface is the demonstration's.
  sed -i -e 's/^InterfaceType=.*/InterfaceType=3\r/' -e 's/^HostAddress=.*/HostAddress=127.0.0.2\r/' \
    "$profile"
else
  printf '[Log]\r\nSysLog=1\r\n[Interface]\r\nInterfaceType=3\r\nHostAddress=127.0.0.2\r\n' \
    >"$profile"
fi
# The master card the simulated unit holds: 4 MB of numbered lines.
card=$demo/card.img
if [ ! -f "$card" ]; then
  { seq -f "KDR demonstration card, line %08g" 1 200000 | head -c 4194304 >"$card"; } || true
fi

sim=
mgr=
stop() {
  [ -n "$mgr" ] && kill -TERM "$mgr" 2>/dev/null
  return 0
}
finish() {
  stop
  [ -n "$mgr" ] && wait "$mgr" 2>/dev/null
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  return 0
}
trap finish EXIT
# Asked to end: KdrMgr closes as its window would, then the unit.
trap stop INT TERM

"$bin/KdrSim" --address 127.0.0.2 --image "$card" --quiet &
sim=$!
sleep 0.3
if ! kill -0 "$sim" 2>/dev/null; then
  echo "The simulated unit did not start (is another one running on 127.0.0.2?)" >&2
  exit 1
fi
echo "Simulated unit on 127.0.0.2 (pid $sim); KdrMgr with $profile"
KDR_PROFILE=$profile "$bin/KdrMgr" &
mgr=$!
# A signal ends the first wait early; the second waits for KdrMgr's close.
wait "$mgr" || wait "$mgr" || true
mgr=
