#!/bin/sh
# Runs a command in a private network namespace with only a loopback device
# up, when the system allows one. The host owns a fixed, machine-wide
# activation port: this keeps a running widget, or another suite run at the
# same time, from holding it. Without namespaces the command runs as it is
# (CTest still runs these suites one at a time). ORBIA_PRIVATE_NET=off skips it.
set -eu
ip_cmd=$(command -v ip || echo /usr/sbin/ip)
if [ "$(id -u)" -eq 0 ]; then ns_opts="--net"; else ns_opts="--net --map-root-user"; fi
if [ "${ORBIA_PRIVATE_NET:-}" != off ] && [ -x "$ip_cmd" ] &&
   unshare $ns_opts "$ip_cmd" link set lo up 2>/dev/null; then
  exec unshare $ns_opts sh -c '"$0" link set lo up && exec "$@"' "$ip_cmd" "$@"
fi
echo "private-net: no private network namespace here; running in the shared one" >&2
exec "$@"
