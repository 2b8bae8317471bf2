#!/usr/bin/env bash
# Fuzzes the firmware image reader.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/fuzzing/run-target.sh"

sources=()
for f in "$top"/lib/*.cpp; do
  [ "$(basename "$f")" = zuheapnew.cpp ] || sources+=("$f")
done
sources+=("$top"/platform/os/*.cpp "$top"/platform/net/*.cpp "$top"/lib/console/*.cpp
          "$top"/loaders/common/*.cpp)

fuzz_target xmd -I"$top/lib" -I"$top/lib/console" -I"$top/loaders/common" \
  -I"$top/platform/os" -I"$top/platform/net" -I"$top/platform/ftdi" "${sources[@]}" -ldl -lpthread
