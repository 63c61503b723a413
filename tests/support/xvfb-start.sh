#!/usr/bin/env bash
# Starts Xvfb for tests on a free display, with one screen of 1600x1200 at depth 24:
# xvfb-start.sh STATE_DIR
# Writes STATE_DIR/display (":N") and STATE_DIR/pid once a client can connect to that server
# and its screen is as asked; xvfb-stop.sh STATE_DIR ends it.
# Tests read the display from STATE_DIR/display (CTest fixtures can't pass variables on).
set -euo pipefail
state="${1:?state folder}"
mkdir -p "$state"
if [ -f "$state/pid" ] && [ "$(cat "/proc/$(cat "$state/pid")/comm" 2>/dev/null)" = Xvfb ] &&
  [ -f "$state/display" ]; then
  exit 0
fi
rm -f "$state/pid" "$state/display"

pid=""
fail() {
  echo "xvfb-start.sh: $1; its log ends:" >&2
  tail -n 30 "$state/xvfb.log" >&2
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  exit 1
}
source "$(dirname "$0")/wait-for.sh"
deadline=$((SECONDS + limit))

# The server picks the display itself and names it once it takes connections, so a display
# that a parallel test's server takes meanwhile is never mistaken for ours. Two servers that go
# for the same display at once: the one that loses its lock ends without a number, and the next
# try finds another display. No reset when the last client leaves: the check below is the first
# client, and a server resetting as the first test connects may turn it away.
for _ in 1 2 3 4 5; do
  : >"$state/number"
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$state/number" </dev/null \
    >"$state/xvfb.log" 2>&1 &
  pid=$!
  until grep -qx '[0-9][0-9]*' "$state/number"; do
    kill -0 "$pid" 2>/dev/null || break
    [ "$SECONDS" -lt "$deadline" ] || fail "Xvfb named no display within $limit s"
    sleep 0.1
  done
  grep -qx '[0-9][0-9]*' "$state/number" && break
  wait "$pid" 2>/dev/null || true
  pid=""
done
[ -n "$pid" ] || fail "Xvfb ended five times without a display"
display=":$(cat "$state/number")"
rm -f "$state/number"

until info="$(timeout 10 xdpyinfo -display "$display" 2>&1)"; do
  kill -0 "$pid" 2>/dev/null || fail "Xvfb on $display ended"
  [ "$SECONDS" -lt "$deadline" ] || fail "Xvfb on $display took no client within $limit s"
  sleep 0.1
done
screen="$(awk '/dimensions:/ { print $2 } /depth of root window:/ { print $5 }' <<<"$info" | tr '\n' ' ')"
[ "$screen" = "1600x1200 24 " ] || fail "the screen of $display is \"$screen\", not 1600x1200 at depth 24"
echo "$display" >"$state/display"
echo "$pid" >"$state/pid"
echo "Xvfb on $display (pid $pid)"
