#!/usr/bin/env bash
# Fuzzes the receive machine of the remote COM port framing (zTcpIp).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/scripts/fuzzing/run-target.sh"

# A small machine: half the time of the bigger targets finds what there is.
export FUZZ_SECONDS=${FUZZ_SECONDS:-30}
fuzz_target siorx -I"$top/lib" -I"$top/lib/console" "$top/lib/console/zsiorxmachine.cpp"
