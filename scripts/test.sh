#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite: under
# AddressSanitizer and UBSan, the fuzzers for a bounded time, the tests
# labelled tsan under ThreadSanitizer, then the build for use: the programs
# and the benchmarks, without the tests, which have run already. KDR_JOBS sets
# the parallel jobs (default: all cores).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KDR_JOBS:-$(nproc)}
export KDR_JOBS=$jobs

bash "$top/scripts/setup.sh"

cmake -S "$top" -B "$top/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKDR_SANITIZE=ON \
  -DKDR_BUILD_BENCH=OFF >/dev/null
cmake --build "$top/build-asan" -j"$jobs"
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir "$top/build-asan" --output-on-failure -j"$jobs"

bash "$top/scripts/fuzz.sh"
bash "$top/scripts/tsan-concurrency.sh"

bash "$top/scripts/build.sh" -DKDR_BUILD_TESTS=OFF
echo "test.sh: all tests passed; the programs are in $top/build/bin"
