# Every service that a test starts comes up, with the devices, defaults and answers it promises,
# also when its daemons are slow to start, as on a brand-new machine with cold caches or on a
# busy one. Each fixture starts once through a PATH on which every daemon first sleeps
# VB_FIXTURE_DELAY seconds (3 by default) and then runs the real program; all start at once,
# which loads the machine the way parallel tests do. Everything started here is stopped at the
# end, also when a check fails or the stage is interrupted.
set -euo pipefail
root="${VB_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}"
support="$root/tests/support"
delay="${VB_FIXTURE_DELAY:-3}"
# Short, so that socket paths below it stay within the limit of a socket address.
scratch="$(mktemp -d /tmp/vb-fixtures.XXXXXX)"
squatter=""

cleanup() {
  "$support/pulse-stop.sh" "$scratch/pulse" >/dev/null 2>&1
  "$support/pipewire-stop.sh" "$scratch/pipewire" >/dev/null 2>&1
  "$support/keyring-stop.sh" "$scratch/keyring" >/dev/null 2>&1
  "$support/xvfb-stop.sh" "$scratch/xvfb" >/dev/null 2>&1
  if [ -n "$squatter" ]; then kill "$squatter" 2>/dev/null; wait "$squatter" 2>/dev/null; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The slow daemons: each name runs the real program, found by its absolute path before this
# folder goes first on PATH, so a wrapper never calls itself. WirePlumber takes twice as long:
# on a cold start it is the last to come up, seconds after pipewire-pulse answers.
slow="$scratch/slow"
mkdir -p "$slow"
for daemon in pipewire pipewire-pulse wireplumber pulseaudio gnome-keyring-daemon dbus-daemon Xvfb; do
  real="$(command -v "$daemon" || true)"
  [ -n "$real" ] || continue
  pause="$delay"
  [ "$daemon" = wireplumber ] && pause="$((2 * delay))"
  printf '#!/bin/sh\nsleep %s\nexec %q "$@"\n' "$pause" "$real" >"$slow/$daemon"
  chmod +x "$slow/$daemon"
done
slow_path="$slow:$PATH"

fail() { echo "FAIL: $*"; exit 1; }
same() {  # what, actual, expected
  [ "$2" = "$3" ] || fail "$1 is \"$2\", not \"$3\""
}
start() {  # script, folder: the fixture's start with slow daemons
  PATH="$slow_path" "$support/$1" "$2" || fail "$1 ended with $?"
}
# The fixture's stop ends every process that its start left running.
stop() {  # script, folder, process ids...
  local pid
  "$support/$1" "$2" || fail "$1 ended with $?"
  for pid in "${@:3}"; do
    if [ -e "/proc/$pid" ] && [ "$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)" != Z ]; then
      fail "$1 left process $pid ($(cat "/proc/$pid/comm" 2>/dev/null)) running"
    fi
  done
}

# A device of the audio server: its sample format, rate and channels match the pattern, and its
# description is as promised.
device() {  # sink|source, name, sample-spec pattern, [description]
  local spec description
  spec="$(pactl list short "$1s" | awk -F'\t' -v name="$2" '$2 == name { print $4 }')"
  [ -n "$spec" ] || fail "no $1 \"$2\"; there are: $(pactl list short "$1s" | cut -f2 | tr '\n' ' ')"
  # shellcheck disable=SC2053 # the pattern is meant to match
  [[ "$spec" == $3 ]] || fail "$1 \"$2\" is $spec, not $3"
  [ $# -lt 4 ] && return 0
  description="$(pactl list "$1s" | awk -v name="$2" '
    $1 == "Name:" { current = $2 } $1 == "Description:" && current == name { sub(/^[ \t]*Description: /, ""); print }')"
  same "the description of $1 \"$2\"" "$description" "$4"
}

check_pulse() {
  local dir="$scratch/pulse"
  start pulse-start.sh "$dir"
  export PULSE_SERVER="unix:$dir/pulse/native"
  same "the default sink" "$(pactl get-default-sink)" loop
  same "the default source" "$(pactl get-default-source)" mic
  device sink loop "s16le 2ch 44100Hz" Loopback
  device sink tone "float32le 1ch 48000Hz" Testmikrofon
  device source mic "float32le 1ch 48000Hz"
  device source loop.monitor "s16le 2ch 44100Hz"
  device source tone.monitor "float32le 1ch 48000Hz"
  stop pulse-stop.sh "$dir" "$(cat "$dir/pulse/pid")"
}

check_pipewire() {
  local dir="$scratch/pipewire" daemons
  start pipewire-start.sh "$dir"
  export PULSE_SERVER="unix:$dir/pulse/native"
  same "the default sink" "$(pactl get-default-sink)" loop
  same "the default source" "$(pactl get-default-source)" tone.monitor
  device sink loop "* 2ch 44100Hz" Loopback
  device sink tone "float32le 1ch 48000Hz" Testmikrofon
  device source loop.monitor "* 2ch 44100Hz"
  device source tone.monitor "float32le 1ch 48000Hz"
  mapfile -t daemons <"$dir/pids"
  stop pipewire-stop.sh "$dir" "${daemons[@]}"
}

check_keyring() {
  local dir="$scratch/keyring" collection secret daemons
  start keyring-start.sh "$dir"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  # What libsecret does for the tests: the default collection, unlocked, stores and finds.
  collection="$(dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.ReadAlias string:default)" || fail "the Secret Service does not answer"
  collection="${collection//[[:space:]]/}"
  if [ -z "$collection" ] || [ "$collection" = / ]; then fail "there is no default collection"; fi
  same "the default collection's Locked" "$(dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets \
    "$collection" org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked |
    awk '{ print $NF }')" false
  printf 'fixture secret' | timeout 30 secret-tool store --label="fixture check" vb-fixture check ||
    fail "secret-tool could not store a secret"
  secret="$(timeout 30 secret-tool lookup vb-fixture check)" || fail "secret-tool found no secret"
  same "the secret read back" "$secret" "fixture secret"
  # The other bus answers, and nobody serves the Secret Service on it.
  same "the Secret Service's owner on the empty bus" "$(dbus-send --bus="unix:path=$dir/empty-bus" --print-reply=literal \
    --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | awk '{ print $NF }')" false
  mapfile -t daemons <"$dir/pids"
  stop keyring-stop.sh "$dir" "${daemons[@]}"
}

# Meanwhile another X server comes up on the display that this one is starting on, as a
# parallel test's may: the fixture must name its own server's display all the same.
check_xvfb() {
  local state="$scratch/xvfb" display n pid owner inode info
  start xvfb-start.sh "$state"
  display="$(cat "$state/display")" pid="$(cat "$state/pid")"
  n="${display#:}"
  same "the fixture's server process" "$(cat "/proc/$pid/comm" 2>/dev/null)" Xvfb
  # The display's listening socket is one of that process's own.
  owner=no
  for inode in $(awk -v n="$n" '$8 == "@/tmp/.X11-unix/X" n || $8 == "/tmp/.X11-unix/X" n { print $7 }' /proc/net/unix); do
    if find "/proc/$pid/fd" -lname "socket:\[$inode\]" 2>/dev/null | grep -q .; then owner=yes; fi
  done
  same "display $display being served by the fixture's process $pid" "$owner" yes
  info="$(xdpyinfo -display "$display")" || fail "xdpyinfo cannot connect to $display"
  same "the screen" "$(awk '/dimensions:/ { print $2 }' <<<"$info")" 1600x1200
  same "the depth" "$(awk '/depth of root window:/ { print $5 }' <<<"$info")" 24
  stop xvfb-stop.sh "$state" "$pid"
}
take_xvfb_display() {
  local n
  sleep 1  # the fixture has chosen a display and its server sleeps
  for n in $(seq 90 189); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
  done
  "$(command -v Xvfb)" ":$n" -nolisten tcp >/dev/null 2>&1 &
  squatter=$!
}

# The Python harnesses' own X server, PulseAudio and keyring, as a scenario starts them.
check_harness() {
  PATH="$slow_path" /usr/bin/python3 - "$root" "$scratch/harness" <<'PY'
import os, sys
sys.dont_write_bytecode = True
root = sys.argv[1]
sys.path[:0] = [os.path.join(root, "tests", "support"), os.path.join(root, "tests", "e2e", "fakes")]
from desktop import Desktop
from e2e_board import Fail, check, check_screen_and_keyring, output_of

desktop = Desktop(sys.argv[2])
try:
    desktop.start_services()
    check_screen_and_keyring(desktop.env, "harness")
    check(output_of(desktop.env, "pactl", "get-default-sink") == "loop", "the harness's default sink is not loop")
    check(output_of(desktop.env, "pactl", "get-default-source") == "mic", "the harness's default source is not mic")
except Fail as e:
    print(f"FAIL: {e}")
    sys.exit(1)
finally:
    desktop.close()
PY
}

# The start-up scenarios' own X server and keyring, as their session starts them.
check_session() {
  PATH="$slow_path" /usr/bin/python3 - "$root" "$scratch/session" <<'PY'
import importlib.util, os, sys
sys.dont_write_bytecode = True
root = sys.argv[1]
spec = importlib.util.spec_from_file_location("startup_e2e", os.path.join(root, "tests", "e2e", "startup", "e2e.py"))
startup = importlib.util.module_from_spec(spec)
spec.loader.exec_module(startup)
from e2e_board import Fail, check, check_screen_and_keyring, output_of

try:
    session = startup.Session(sys.argv[2])
except Fail as e:
    print(f"FAIL: the session did not start: {e}")
    sys.exit(1)
try:
    check_screen_and_keyring(session.env, "session")
except Fail as e:
    print(f"FAIL: {e}")
    sys.exit(1)
finally:
    session.close()
PY
}

# The fakes' namespace: every host name the scenarios use answers a request there, over TLS on
# a certificate of the throw-away CA, from the fakes' server and from the start-up pages' servers.
check_namespace() {
  local tls="$scratch/tls"
  "$support/https-ca.sh" "$tls" app.vorblant.test auth.vorblant.test elsewhere.test sub.app.vorblant.test \
    other.test >/dev/null
  "$support/netns-run.sh" --host app.vorblant.test --host auth.vorblant.test --host elsewhere.test \
    --host sub.app.vorblant.test --host other.test --trust "$tls/ca.pem" -- /usr/bin/python3 - "$root" "$tls" <<'PY'
import http.client, importlib.util, os, ssl, sys
sys.dont_write_bytecode = True
root, tls = sys.argv[1:]
sys.path[:0] = [os.path.join(root, "tests", "support"), os.path.join(root, "tests", "e2e", "fakes")]
from e2e_board import Board, Fail
from services import Tokens, serve_fakes
spec = importlib.util.spec_from_file_location("startup_e2e", os.path.join(root, "tests", "e2e", "startup", "e2e.py"))
startup = importlib.util.module_from_spec(spec)
spec.loader.exec_module(startup)

def answers(host, port, secure):
    """An OPTIONS request, which no server puts on its board, answered."""
    if secure:
        conn = http.client.HTTPSConnection(host, port, context=ssl.create_default_context(), timeout=30)
    else:
        conn = http.client.HTTPConnection(host, port, timeout=30)
    try:
        conn.request("OPTIONS", "/")
        conn.getresponse().read()
    finally:
        conn.close()

fakes = {"app": "app.vorblant.test", "auth": "auth.vorblant.test", "elsewhere": "elsewhere.test", "anon_key": "k"}
failed = False
for name, start, hosts, ports in (
        ("the fakes", lambda b: [serve_fakes(b, Tokens(5), fakes, tls)], ("app.vorblant.test", "auth.vorblant.test",
                                                                          "elsewhere.test"), ((443, True),)),
        ("the start-up pages", lambda b: startup.serve_pages(b, tls, "app.vorblant.test"),
         ("app.vorblant.test", "sub.app.vorblant.test", "other.test"), ((443, True), (80, False)))):
    board = Board()
    try:
        servers = start(board)
    except Fail as e:
        print(f"FAIL: {name} did not start: {e}")
        failed = True
        continue
    try:
        for host in hosts:
            for port, secure in ports:
                try:
                    answers(host, port, secure)
                except Exception as e:
                    print(f"FAIL: {name} do not answer on {host}:{port}: {e}")
                    failed = True
        if board.entries:
            print(f"FAIL: the check reached {name}' board: {board.dump()}")
            failed = True
    finally:
        for s in servers:
            s.shutdown()
            s.server_close()
sys.exit(1 if failed else 0)
PY
}

fixtures=(pulse pipewire keyring xvfb harness session namespace)
pids=()
started=$SECONDS
for fixture in "${fixtures[@]}"; do
  "check_$fixture" >"$scratch/$fixture.out" 2>&1 &
  pids+=($!)
  if [ "$fixture" = xvfb ]; then take_xvfb_display; fi
done
failed=()
for i in "${!fixtures[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fixture ${fixtures[$i]}: up as promised"
  else
    failed+=("${fixtures[$i]}")
    echo "fixture ${fixtures[$i]}: FAILED"
    sed 's/^/    /' "$scratch/${fixtures[$i]}.out"
  fi
done
echo "fixtures with daemons slowed by $delay s: $((SECONDS - started)) s"
[ ${#failed[@]} -eq 0 ] || { echo "fixtures that did not come up as promised: ${failed[*]}" >&2; exit 1; }
