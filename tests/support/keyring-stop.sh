#!/usr/bin/env bash
# Ends the processes that keyring-start.sh started under DIR (by their recorded ids only).
# Usage: keyring-stop.sh DIR
set -uo pipefail
dir="$1"
if [ -f "$dir/pids" ]; then
  while read -r pid; do
    # Only our own daemons: a stale id may since belong to another process.
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
      dbus-daemon|gnome-keyring-d*) kill "$pid" 2>/dev/null ;;
    esac
  done <"$dir/pids"
  rm -f "$dir/pids"
fi
rm -f "$dir/bus" "$dir/empty-bus"
exit 0
