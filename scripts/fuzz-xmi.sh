#!/usr/bin/env bash
# Builds the XMI receive path's fuzz target with clang (libFuzzer,
# AddressSanitizer, UBSan) and runs it for a bounded time from the committed
# seed corpus. Exits non-zero when the fuzzer finds a crash, a hang, a report
# that ends the process or a broken invariant. FUZZ_SECONDS (default 60) sets
# the run time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
cxx=${FUZZ_CXX:-clang++-14}

work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-xmi.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The receive path stands on the runtime library, the platform layers and the
# device engine; the guarded new/delete stays out (the sanitizers bring theirs).
sources=()
for f in "$top"/lib/*.cpp; do
  [ "$(basename "$f")" = zuheapnew.cpp ] || sources+=("$f")
done
sources+=("$top"/platform/os/*.cpp "$top"/platform/net/*.cpp "$top"/manager/device/*.cpp)
sources+=("$top"/manager/ui/tguicmdqueue.cpp "$top"/manager/ui/showmessagebox.cpp
          "$top"/manager/ui/tpublishedsettings.cpp)

"$cxx" -std=c++20 -g -O1 -funsigned-char -Wall -Wextra -Wno-unused-parameter \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top/lib" -I"$top/platform/os" -I"$top/platform/net" -I"$top/platform/ftdi" \
  -I"$top/manager/device" -I"$top/manager/ui" \
  "$top/tests/fuzz/fuzz_xmi.cpp" "${sources[@]}" -ldl -lpthread \
  -o "$work/fuzz_xmi"

# New inputs go to a scratch corpus; the committed seeds are only read.
mkdir -p "$work/corpus" "$work/artifacts"
status=0
"$work/fuzz_xmi" "$work/corpus" "$top/tests/fuzz/corpus-xmi" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" >"$work/fuzz.log" 2>&1 || status=$?

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
  mkdir -p "$top/build/fuzz-findings"
  cp "$work"/artifacts/* "$top/build/fuzz-findings/" 2>/dev/null || true
  tail -n 60 "$work/fuzz.log" >&2
  echo "fuzz-xmi: finding (exit $status); inputs kept in build/fuzz-findings/" >&2
  exit 1
fi
echo "fuzz-xmi: no findings in ${seconds}s"
