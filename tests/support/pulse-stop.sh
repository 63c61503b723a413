#!/usr/bin/env bash
# Stops the test daemon that pulse-start.sh started in RUNTIME_DIR and removes that folder.
#
#   pulse-stop.sh [RUNTIME_DIR]       RUNTIME_DIR defaults to $VB_PULSE_RUNTIME_DIR
#
# Only the daemon whose pid file lies in RUNTIME_DIR is stopped; daemons of other folders go on.
set -uo pipefail
dir="${1:-${VB_PULSE_RUNTIME_DIR:-}}"
case "$dir" in
  /?*) ;;
  *) echo "pulse-stop.sh: an absolute runtime folder is needed (argument or VB_PULSE_RUNTIME_DIR)" >&2; exit 2 ;;
esac
pidfile="$dir/pulse/pid"
if [ -f "$pidfile" ]; then
  pid="$(tr -dc '0-9' < "$pidfile")"
  if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "pulseaudio" ]; then
    kill "$pid" 2>/dev/null
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null
  fi
fi
rm -rf "$dir"
exit 0
