#!/usr/bin/env bash
# Fuzzes the link engine: both receive parsers and a running engine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/fuzzing/run-target.sh"

fuzz_target lapzu -I"$top/lib" -I"$top/manager/device" \
  "$top/manager/device/lapzu.cpp" "$top/manager/device/lapzuframe.cpp" \
  "$top/manager/device/lapzucrc.cpp"
