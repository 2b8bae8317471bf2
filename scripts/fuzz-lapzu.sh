#!/usr/bin/env bash
# Builds the link engine's fuzz target with clang (libFuzzer, AddressSanitizer,
# UBSan) and runs it for a bounded time from the committed seed corpus.
# Exits non-zero when the fuzzer finds a crash, a hang or a broken invariant.
# FUZZ_SECONDS (default 60) sets the run time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
cxx=${FUZZ_CXX:-clang++-14}

work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-lapzu.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$cxx" -std=c++20 -g -O1 -funsigned-char -Wall -Wextra \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/lib" -I"$top/manager/device" \
  "$top/tests/fuzz/fuzz_lapzu.cpp" \
  "$top/manager/device/lapzu.cpp" "$top/manager/device/lapzuframe.cpp" \
  "$top/manager/device/lapzucrc.cpp" \
  -o "$work/fuzz_lapzu"

# New inputs go to a scratch corpus; the committed seeds are only read.
mkdir -p "$work/corpus" "$work/artifacts"
status=0
"$work/fuzz_lapzu" "$work/corpus" "$top/tests/fuzz/corpus-lapzu" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" >"$work/fuzz.log" 2>&1 || status=$?

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
  mkdir -p "$top/build/fuzz-findings"
  cp "$work"/artifacts/* "$top/build/fuzz-findings/" 2>/dev/null || true
  tail -n 60 "$work/fuzz.log" >&2
  echo "fuzz-lapzu: finding (exit $status); inputs kept in build/fuzz-findings/" >&2
  exit 1
fi
echo "fuzz-lapzu: no findings in ${seconds}s"
