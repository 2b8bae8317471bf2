#!/usr/bin/env bash
# Builds the tests of the concurrency layer and of the queues and rings built
# on it with ThreadSanitizer (g++), and runs them. The guarded new/delete is
# left out: the sanitizer brings its own allocator.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-tsan"
tests=(os_test_osspscring os_test_osevent os_test_tthreadbase
       ui_test_guicmdqueue device_test_tlowlogthread)

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DKDR_GUARDED_HEAP=OFF -DKDR_SANITIZE=OFF -DKDR_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null

present=()
for t in "${tests[@]}"; do
  if ninja -C "$build" -t query "$t" >/dev/null 2>&1; then
    present+=("$t")
  fi
done
cmake --build "$build" -j"$(nproc)" --target "${present[@]}"

# Some kernels randomise mmap further than this sanitizer's fixed layout
# allows; running without address-space randomisation avoids that.
run=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
for t in "${present[@]}"; do
  echo "== $t"
  (cd "$build/bin" && "${run[@]}" "./$t")
done
