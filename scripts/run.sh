#!/usr/bin/env bash
# Sets up the machine, builds the system and runs its programs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh"
echo "Built into $top/build/bin:"
ls -1 "$top/build/bin"
