#!/usr/bin/env bash
# Builds the tests labelled `tsan` (the concurrency layer, the queues and
# rings built on it, the link thread and its transport; kdr_tsan in the
# tests' CMake files names them) with ThreadSanitizer (g++) into build-tsan/
# and runs them. The guarded new/delete is left out: the sanitizer brings its own
# allocator.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-tsan"
jobs=${KDR_JOBS:-$(nproc)}

# -O1 is all the sanitizer needs, and builds faster than -O2.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DKDR_GUARDED_HEAP=OFF -DKDR_SANITIZE=OFF -DKDR_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null

# A test's name is its program's target name.
mapfile -t tests < <(ctest --test-dir "$build" -N -L '^tsan$' |
  sed -n 's/^ *Test *#[0-9]*: *\([^ ]*\).*/\1/p')
if [ ${#tests[@]} -eq 0 ]; then
  echo "tsan: no test carries the label" >&2
  exit 1
fi
cmake --build "$build" -j"$jobs" --target "${tests[@]}"

# Some kernels randomise mmap further than this sanitizer's fixed layout
# allows; running without address-space randomisation (inherited by the
# tests) avoids that.
run=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"${run[@]}" ctest --test-dir "$build" -L '^tsan$' --output-on-failure -j"$jobs"
