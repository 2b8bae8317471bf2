#!/usr/bin/env bash
# Fuzzes the XMI receive path and the KdrMain dispatcher.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/fuzzing/run-target.sh"

# The receive path stands on the runtime library, the platform layers and the
# device engine; the guarded new/delete stays out (the sanitizers bring theirs).
sources=()
for f in "$top"/lib/*.cpp; do
  [ "$(basename "$f")" = zuheapnew.cpp ] || sources+=("$f")
done
sources+=("$top"/platform/os/*.cpp "$top"/platform/net/*.cpp "$top"/manager/device/*.cpp)
sources+=("$top"/manager/ui/tguicmdqueue.cpp "$top"/manager/ui/showmessagebox.cpp
          "$top"/manager/ui/tpublishedsettings.cpp)

fuzz_target xmi \
  -I"$top/lib" -I"$top/platform/os" -I"$top/platform/net" -I"$top/platform/ftdi" \
  -I"$top/manager/device" -I"$top/manager/ui" "${sources[@]}" -ldl -lpthread
