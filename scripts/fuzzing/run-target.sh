#!/usr/bin/env bash
# Runs one built fuzz target for a bounded time from its committed seeds and
# exits non-zero on a finding (a crash, a hang, a report that ends the
# process, a broken invariant), keeping the inputs in FINDINGS.
#
#   run-target.sh TARGET SEEDS FINDINGS
#
# FUZZ_SECONDS (default 60) sets the run time. New inputs go to a scratch
# corpus; the committed seeds are only read.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 <fuzz target> <seed folder> <findings folder>" >&2
  exit 2
fi
target=$1
seeds=$2
findings=$3
name=$(basename "$target")
seconds=${FUZZ_SECONDS:-60}
status=0

work=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")
# shellcheck disable=SC2064
trap "rm -rf '$work'" EXIT
mkdir -p "$work/corpus" "$work/artifacts"

"$target" "$work/corpus" "$seeds" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" >"$work/fuzz.log" 2>&1 || status=$?

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
  mkdir -p "$findings"
  cp "$work"/artifacts/* "$findings/" 2>/dev/null || true
  tail -n 60 "$work/fuzz.log" >&2
  echo "$name: finding (exit $status); inputs kept in $findings/" >&2
  exit 1
fi
echo "$name: no findings in ${seconds}s"
