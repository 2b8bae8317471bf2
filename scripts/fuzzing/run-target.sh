# Sourced by scripts/fuzz-*.sh. fuzz_target NAME ARGS...: builds
# tests/fuzz/fuzz_NAME.cpp with clang (libFuzzer, AddressSanitizer, UBSan) and
# ARGS (include flags, sources, libraries), runs it for a bounded time from
# the committed seeds in tests/fuzz/corpus-NAME, and exits non-zero on a
# finding (a crash, a hang, a report that ends the process, a broken
# invariant), keeping the inputs in build/fuzz-findings/. FUZZ_SECONDS
# (default 60) sets the run time, FUZZ_CXX the compiler.
fuzz_target() {
  local name=$1
  shift
  local top seconds cxx work status=0
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  seconds=${FUZZ_SECONDS:-60}
  cxx=${FUZZ_CXX:-clang++-14}
  work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-$name.XXXXXX")
  # shellcheck disable=SC2064
  trap "rm -rf '$work'" EXIT

  "$cxx" -std=c++20 -g -O1 -funsigned-char -Wall -Wextra -Wno-unused-parameter \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "$top/tests/fuzz/fuzz_$name.cpp" "$@" -o "$work/fuzz_$name"

  # New inputs go to a scratch corpus; the committed seeds are only read.
  mkdir -p "$work/corpus" "$work/artifacts"
  "$work/fuzz_$name" "$work/corpus" "$top/tests/fuzz/corpus-$name" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" >"$work/fuzz.log" 2>&1 || status=$?

  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
    mkdir -p "$top/build/fuzz-findings"
    cp "$work"/artifacts/* "$top/build/fuzz-findings/" 2>/dev/null || true
    tail -n 60 "$work/fuzz.log" >&2
    echo "fuzz-$name: finding (exit $status); inputs kept in build/fuzz-findings/" >&2
    exit 1
  fi
  echo "fuzz-$name: no findings in ${seconds}s"
}
