#!/usr/bin/env bash
# Checks every tracked C++ file against the project's .clang-format; prints
# what differs and fails when any file does. `check-format.sh --fix` formats
# them in place instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi
clang-format --dry-run --Werror --style=file "${files[@]}"
echo "format: ${#files[@]} files clean"
