#!/usr/bin/env bash
# Runs a command in a network namespace of its own, where only the loopback device exists, and
# a mount namespace of its own, where host names can point to 127.0.0.1 and a test CA is
# trusted: netns-run.sh [--host NAME]... [--trust CA.pem]... -- COMMAND...
# Nothing the command does can reach another machine, and nothing of it stays on this one: the
# changed /etc/hosts and CA bundle exist only inside the namespace. Needs root (CI runs as root).
set -euo pipefail
if [ "${VB_NETNS_INSIDE:-}" != 1 ]; then
  exec env VB_NETNS_INSIDE=1 unshare --net --mount --propagation private -- "$0" "$@"
fi
unset VB_NETNS_INSIDE
hosts=()
trust=()
while [ $# -gt 0 ]; do
  case "$1" in
    --host) hosts+=("$2"); shift 2 ;;
    --trust) trust+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "netns-run: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--host NAME]... [--trust CA.pem]... -- COMMAND..." >&2; exit 2; }

ip link set lo up
# Name look-ups that ask only for address families in use (AI_ADDRCONFIG, as GLib's resolver
# does) find nothing while 127.0.0.1 is the only address; a second loopback address counts.
ip addr add 127.0.0.2/32 dev lo
scratch="$(mktemp -d)"
# Mounted over the originals inside this namespace only; the files go when the command ends,
# the mounts with the namespace.
if [ ${#hosts[@]} -gt 0 ]; then
  { cat /etc/hosts; echo "127.0.0.1 ${hosts[*]}"; } > "$scratch/hosts"
  mount --bind "$scratch/hosts" /etc/hosts
fi
if [ ${#trust[@]} -gt 0 ]; then
  bundle=/etc/ssl/certs/ca-certificates.crt
  cat "$bundle" "${trust[@]}" > "$scratch/ca-certificates.crt"
  mount --bind "$scratch/ca-certificates.crt" "$bundle"
fi
status=0
"$@" || status=$?
rm -rf "$scratch"
exit "$status"
