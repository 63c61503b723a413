#!/usr/bin/env bash
# Starts a private PipeWire with its PulseAudio server (pipewire-pulse) and WirePlumber for
# tests, isolated from any desktop session: no systemd user session, no logind, its own D-Bus
# session bus, its own runtime folder (so several may run at once, beside PulseAudio daemons).
#
#   pipewire-start.sh RUNTIME_DIR
#
# The PulseAudio socket is RUNTIME_DIR/pulse/native, as with pulse-start.sh; point clients at it
# with PULSE_SERVER=unix:RUNTIME_DIR/pulse/native. Its devices are the ones that pulse-start.sh
# makes on both servers (see there), without the sine source, which pipewire-pulse lacks:
#   sink "loop"   described "Loopback", 44.1 kHz stereo; its monitor is "Monitor of Loopback"
#   sink "tone"   described "Testmikrofon", float32 mono 48 kHz; a test plays a signal into it
#                 in real time, and its monitor "Monitor of Testmikrofon" is the microphone
# The default sink is "loop", the default source "tone.monitor"; both are in force, as the
# server reports them, when the script ends.
# Stop everything with pipewire-stop.sh RUNTIME_DIR (also after a failed start).
set -euo pipefail
dir="${1:-}"
case "$dir" in
  /?*) ;;
  *) echo "pipewire-start.sh: an absolute runtime folder is needed" >&2; exit 2 ;;
esac
here="$(cd "$(dirname "$0")" && pwd)"
"$here/pipewire-stop.sh" "$dir" >/dev/null 2>&1 || true
mkdir -p "$dir/home"
chmod 700 "$dir"
export XDG_RUNTIME_DIR="$dir" PIPEWIRE_RUNTIME_DIR="$dir" HOME="$dir/home"
export XDG_CONFIG_HOME="$dir/home/.config" XDG_STATE_HOME="$dir/home/.local/state"
unset PULSE_SERVER PULSE_RUNTIME_PATH PULSE_STATE_PATH PIPEWIRE_REMOTE DISPLAY WAYLAND_DISPLAY
: >"$dir/pids"

fail() {
  echo "pipewire-start.sh: $1" >&2
  for log in "$dir"/*.log; do echo "== $log" >&2; tail -n 30 "$log" >&2; done
  exit 1
}
still_running() {  # what is awaited
  local pid
  for pid in $(cat "$dir/pids"); do
    kill -0 "$pid" 2>/dev/null || fail "process $pid ($(cat "$dir/names/$pid")) ended while waiting for $1"
  done
}
source "$(dirname "$0")/wait-for.sh"
started() {  # name, pid
  echo "$2" >>"$dir/pids"
  mkdir -p "$dir/names"
  echo "$1" >"$dir/names/$2"
}

# WirePlumber needs a session bus; a private one, so nothing of the host's is touched.
dbus-daemon --session --address="unix:path=$dir/bus" --nofork --nopidfile </dev/null >"$dir/dbus.log" 2>&1 &
started dbus-daemon $!
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
wait_for "the D-Bus session bus" dbus-send --session --reply-timeout=10000 --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId

pipewire </dev/null >"$dir/pipewire.log" 2>&1 &
started pipewire $!
wait_for "PipeWire" timeout 10 pw-cli info 0
wireplumber </dev/null >"$dir/wireplumber.log" 2>&1 &
started wireplumber $!
# pipewire-pulse is this same program with the PulseAudio server's configuration.
pipewire -c pipewire-pulse.conf </dev/null >"$dir/pipewire-pulse.log" 2>&1 &
started pipewire-pulse $!
export PULSE_SERVER="unix:$dir/pulse/native"
wait_for "pipewire-pulse" timeout 10 pactl info

timeout 30 pactl load-module module-null-sink sink_name=loop rate=44100 channels=2 \
  sink_properties=device.description=Loopback >/dev/null || fail "pipewire-pulse made no sink \"loop\""
timeout 30 pactl load-module module-null-sink sink_name=tone format=float32le rate=48000 channels=1 \
  channel_map=mono sink_properties=device.description=Testmikrofon >/dev/null || fail "pipewire-pulse made no sink \"tone\""
has_devices() {
  local sources
  sources="$(timeout 10 pactl list short sources)"
  [[ "$sources" == *$'\tloop.monitor\t'* && "$sources" == *$'\ttone.monitor\t'* ]]
}
wait_for "the test devices" has_devices

# The defaults live in the session manager's "default" metadata: pipewire-pulse refuses to set
# them ("Not supported") until WirePlumber has made it, which on a cold start is seconds after
# pipewire-pulse answers. pipewire-pulse learns of the metadata on its own connection, so the
# setting is tried again until it is taken, and then awaited until the server reports it.
has_default_metadata() { timeout 10 pw-metadata -n default | grep -q '^Found "default" metadata'; }
is_default() { [ "$(timeout 10 pactl "get-default-$1")" = "$2" ]; }
wait_for "WirePlumber's \"default\" metadata" has_default_metadata
# The defaults that pulse-start.sh's daemon has.
wait_for "the default sink setting" timeout 10 pactl set-default-sink loop
wait_for "the default source setting" timeout 10 pactl set-default-source tone.monitor
wait_for "the default sink \"loop\"" is_default sink loop
wait_for "the default source \"tone.monitor\"" is_default source tone.monitor
for pid in $(cat "$dir/pids"); do
  kill -0 "$pid" 2>/dev/null || fail "process $pid ($(cat "$dir/names/$pid")) ended during the start"
done
echo "PipeWire ready at unix:$dir/pulse/native"
