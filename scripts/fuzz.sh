#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) into
# build-fuzz/ and runs each for a bounded time from its seeds in
# tests/fuzz/corpus-<name>/. Every tests/fuzz/fuzz_<name>.cpp is a target.
#
#   fuzz.sh [name ...]    (default: all targets)
#
# FUZZ_SECONDS is the time per target (default 40 s for the link engine and the
# XMI path, 20 s for the rest); FUZZ_CC and FUZZ_CXX name
# the compilers; KDR_JOBS the build's parallel jobs and the targets run at once.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-fuzz"
jobs=${KDR_JOBS:-$(nproc)}

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in "$top"/tests/fuzz/fuzz_*.cpp; do
    stem=$(basename "$src" .cpp)
    names+=("${stem#fuzz_}")
  done
fi

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="${FUZZ_CC:-clang-14}" -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++-14}" \
  -DKDR_BUILD_FUZZ=ON -DKDR_BUILD_TESTS=OFF -DKDR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target "${names[@]/#/fuzz_}"

# The small readers get half the time of the engines.
seconds_of() {
  case $1 in
    lapzu | xmi) echo "${FUZZ_SECONDS:-40}" ;;
    *) echo "${FUZZ_SECONDS:-20}" ;;
  esac
}

# One target a core: each runs for its own time, side by side.
failed=0
running=0
for name in "${names[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  FUZZ_SECONDS=$(seconds_of "$name") bash "$top/scripts/fuzzing/run-target.sh" \
    "$build/fuzz/fuzz_$name" "$top/tests/fuzz/corpus-$name" "$build/findings" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
