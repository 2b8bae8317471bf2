#!/usr/bin/env bash
# Fuzzes the session's readers of what units and devices send: discovery
# replies, FTDI device lists, identification and variable replies, image data
# and console text. 30 s by default (FUZZ_SECONDS overrides).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export FUZZ_SECONDS=${FUZZ_SECONDS:-30}
source "$top/scripts/fuzzing/run-target.sh"

# The readers stand on the runtime library and the platform layers; the
# guarded new/delete stays out (the sanitizers bring theirs).
sources=()
for f in "$top"/lib/*.cpp; do
  [ "$(basename "$f")" = zuheapnew.cpp ] || sources+=("$f")
done
sources+=("$top"/platform/os/*.cpp "$top"/platform/net/*.cpp)
for f in devicelogline discoveryreply identification imagesave interrogprogress kdrmain \
  unitlist usbdevicelist xmivariable; do
  sources+=("$top/manager/device/$f.cpp")
done

fuzz_target session \
  -I"$top/lib" -I"$top/platform/os" -I"$top/platform/net" -I"$top/platform/ftdi" \
  -I"$top/manager/device" \
  "${sources[@]}" -ldl -lpthread
