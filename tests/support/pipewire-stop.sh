#!/usr/bin/env bash
# Stops what pipewire-start.sh started in RUNTIME_DIR (by the recorded process ids only) and
# removes that folder.
#
#   pipewire-stop.sh RUNTIME_DIR
set -uo pipefail
dir="${1:-}"
case "$dir" in
  /?*) ;;
  *) echo "pipewire-stop.sh: an absolute runtime folder is needed" >&2; exit 2 ;;
esac
if [ -f "$dir/pids" ]; then
  pids=()
  while read -r pid; do
    # Only our own daemons: a stale id may since belong to another process.
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
      pipewire|pipewire-pulse|wireplumber|dbus-daemon) kill "$pid" 2>/dev/null && pids+=("$pid") ;;
    esac
  done < <(tac "$dir/pids")
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null
  done
fi
rm -rf "$dir"
exit 0
