#!/usr/bin/env bash
# Fuzzes the loaders' switch parser.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/fuzzing/run-target.sh"

sources=()
for f in "$top"/lib/*.cpp; do
  [ "$(basename "$f")" = zuheapnew.cpp ] || sources+=("$f")
done
sources+=("$top"/platform/os/*.cpp "$top"/platform/net/*.cpp "$top"/lib/console/*.cpp)

fuzz_target zconfig -I"$top/lib" -I"$top/lib/console" \
  -I"$top/platform/os" -I"$top/platform/net" -I"$top/platform/ftdi" "${sources[@]}" -ldl -lpthread
