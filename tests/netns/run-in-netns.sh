#!/usr/bin/env bash
# Runs a test binary inside a private network namespace: loopback up and a
# route for the limited broadcast on loopback, so the system's own ports and
# broadcasts reach nothing outside. Root gets a plain new namespace; any
# other user a new user namespace too (unshare -rn).
#
#   run-in-netns.sh <program> [arguments...]
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 <program> [arguments...]" >&2
  exit 2
fi

fail() {
  echo "run-in-netns: $*" >&2
  exit 1
}

# The marker is only ours: it is set by the unshare call below, inside the
# new namespace, and the test's own guard checks the namespace itself.
if [ "${KDR_NETNS_STAGE:-}" != "inside" ]; then
  command -v unshare >/dev/null || fail "unshare not found (package util-linux)"
  command -v ip >/dev/null || fail "ip not found (package iproute2)"
  if [ "$(id -u)" -eq 0 ]; then
    flags=-n
  else
    flags=-rn
  fi
  if ! unshare $flags true 2>/dev/null; then
    fail "cannot make a private network namespace (unshare $flags refused;" \
         "unprivileged user namespaces may be disabled). The test was not run."
  fi
  exec unshare $flags env KDR_NETNS_STAGE=inside KDR_IN_NETNS=1 "$0" "$@"
fi

ip link set lo up || fail "cannot bring loopback up"
ip route replace 255.255.255.255/32 dev lo src 127.0.0.1 ||
  fail "cannot route the limited broadcast to loopback"
exec "$@"
