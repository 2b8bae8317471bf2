#!/usr/bin/env bash
# Runs a test binary inside a private network namespace: loopback up and a
# route for the limited broadcast on loopback, so the system's own ports and
# broadcasts reach nothing outside.
set -euo pipefail
if [ "${KDR_IN_NETNS:-}" != "1" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n env KDR_IN_NETNS=1 "$0" "$@"
  else
    exec unshare -rn env KDR_IN_NETNS=1 "$0" "$@"
  fi
fi
ip link set lo up
ip route add 255.255.255.255/32 dev lo src 127.0.0.1 2>/dev/null || true
exec "$@"
