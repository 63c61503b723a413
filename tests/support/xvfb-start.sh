#!/usr/bin/env bash
# Starts Xvfb on a free display for tests: xvfb-start.sh STATE_DIR
# Writes STATE_DIR/display (":N") and STATE_DIR/pid; xvfb-stop.sh STATE_DIR ends it.
# Tests read the display from STATE_DIR/display (CTest fixtures can't pass variables on).
set -euo pipefail
state="${1:?state folder}"
mkdir -p "$state"
if [ -f "$state/pid" ] && kill -0 "$(cat "$state/pid")" 2>/dev/null; then exit 0; fi
for n in $(seq 90 189); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1600x1200x24 -nolisten tcp >"$state/xvfb.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 100); do
    if xdpyinfo -display ":$n" >/dev/null 2>&1; then
      echo ":$n" >"$state/display"
      echo "$pid" >"$state/pid"
      echo "Xvfb on :$n (pid $pid)"
      exit 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true  # lost the race for this display: try the next
done
echo "no free display for Xvfb" >&2
exit 1
