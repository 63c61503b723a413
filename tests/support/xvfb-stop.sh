#!/usr/bin/env bash
# Ends the Xvfb that xvfb-start.sh started for STATE_DIR.
set -euo pipefail
state="${1:?state folder}"
if [ -f "$state/pid" ]; then
  pid="$(cat "$state/pid")"
  # Only our own server: a stale id may since belong to another process.
  if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
fi
rm -f "$state/pid" "$state/display"
