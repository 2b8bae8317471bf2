#!/usr/bin/env bash
# Configures and builds the whole system into build/: the deliverables in
# build/bin, tests in build/tests (unless -DKDR_BUILD_TESTS=OFF), benchmarks in
# build/bench.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$top/build" -j"${KDR_JOBS:-$(nproc)}"
