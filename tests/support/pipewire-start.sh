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
wait_for() {  # what, command...
  local what="$1"; shift
  for _ in $(seq 1 100); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  fail "$what did not come up within 10 s"
}

# WirePlumber needs a session bus; a private one, so nothing of the host's is touched.
dbus-daemon --session --address="unix:path=$dir/bus" --nofork --nopidfile </dev/null >"$dir/dbus.log" 2>&1 &
echo $! >>"$dir/pids"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
wait_for "the D-Bus session bus" test -S "$dir/bus"

pipewire </dev/null >"$dir/pipewire.log" 2>&1 &
echo $! >>"$dir/pids"
wait_for "PipeWire" test -S "$dir/pipewire-0"
wireplumber </dev/null >"$dir/wireplumber.log" 2>&1 &
echo $! >>"$dir/pids"
# pipewire-pulse is this same program with the PulseAudio server's configuration.
pipewire -c pipewire-pulse.conf </dev/null >"$dir/pipewire-pulse.log" 2>&1 &
echo $! >>"$dir/pids"
export PULSE_SERVER="unix:$dir/pulse/native"
wait_for "pipewire-pulse" pactl info

pactl load-module module-null-sink sink_name=loop rate=44100 channels=2 \
  sink_properties=device.description=Loopback >/dev/null
pactl load-module module-null-sink sink_name=tone format=float32le rate=48000 channels=1 \
  channel_map=mono sink_properties=device.description=Testmikrofon >/dev/null
# The session manager names the defaults; these are the ones pulse-start.sh's daemon has.
has_devices() {
  local sources
  sources="$(pactl list short sources)"
  [[ "$sources" == *$'\tloop.monitor\t'* && "$sources" == *$'\ttone.monitor\t'* ]]
}
wait_for "the test devices" has_devices
pactl set-default-sink loop
pactl set-default-source tone.monitor
for pid in $(cat "$dir/pids"); do
  kill -0 "$pid" 2>/dev/null || fail "process $pid ended during the start"
done
echo "PipeWire ready at unix:$dir/pulse/native"
