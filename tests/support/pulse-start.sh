#!/usr/bin/env bash
# Starts a private PulseAudio daemon for tests, isolated from any desktop session and from other
# test daemons (each runtime folder gets its own daemon, so several may run at once).
#
#   pulse-start.sh [RUNTIME_DIR]      RUNTIME_DIR defaults to $VB_PULSE_RUNTIME_DIR
#
# The daemon's socket is RUNTIME_DIR/pulse/native; point clients at it with
#   PULSE_SERVER=unix:RUNTIME_DIR/pulse/native
# (or XDG_RUNTIME_DIR=RUNTIME_DIR). Its devices:
#   source "mic"            module-sine-source, a 440 Hz tone, float32 mono 48 kHz,
#                           described "Sine source at 440 Hz": the microphone
#   sink "loop"             module-null-sink described "Loopback"; its monitor source
#                           "Monitor of Loopback" (s16 stereo 44.1 kHz) is the system-audio device
#   sink "tone"             module-null-sink described "Testmikrofon", float32 mono 48 kHz: a
#                           test plays a signal into it, and its monitor "Monitor of
#                           Testmikrofon" is a microphone that hears it in real time (the sine
#                           source renders ahead of time); pipewire-start.sh makes the same
# The default sink is "loop", the default source "mic".
# Clients need no cookie. RUNTIME_DIR belongs to the daemon: start and stop remove whatever it
# holds. Stop the daemon with pulse-stop.sh RUNTIME_DIR.
# As a CTest fixture: FIXTURES_SETUP runs this, FIXTURES_CLEANUP runs pulse-stop.sh (also when
# tests fail), tests get ENVIRONMENT PULSE_SERVER=unix:RUNTIME_DIR/pulse/native.
set -euo pipefail
dir="${1:-${VB_PULSE_RUNTIME_DIR:-}}"
case "$dir" in
  /?*) ;;
  *) echo "pulse-start.sh: an absolute runtime folder is needed (argument or VB_PULSE_RUNTIME_DIR)" >&2; exit 2 ;;
esac
here="$(cd "$(dirname "$0")" && pwd)"
# A daemon left over from an aborted run in the same folder goes first.
"$here/pulse-stop.sh" "$dir" >/dev/null 2>&1 || true
mkdir -p "$dir/home"
chmod 700 "$dir"
export XDG_RUNTIME_DIR="$dir" HOME="$dir/home"
unset PULSE_SERVER PULSE_RUNTIME_PATH PULSE_STATE_PATH

fail() {
  echo "pulse-start.sh: $1; the daemon's log ends:" >&2
  tail -n 30 "$dir/pulse.log" >&2 2>/dev/null || echo "(no log)" >&2
  exit 1
}
source "$(dirname "$0")/wait-for.sh"

pulseaudio -n --daemonize=yes --exit-idle-time=-1 --realtime=no --high-priority=no \
  --log-target=file:"$dir/pulse.log" \
  --load="module-native-protocol-unix auth-anonymous=1" \
  --load="module-null-sink sink_name=loop sink_properties=device.description=Loopback" \
  --load="module-sine-source source_name=mic frequency=440 rate=48000" \
  --load="module-null-sink sink_name=tone format=float32le rate=48000 channels=1 channel_map=mono norewinds=1 sink_properties=device.description=Testmikrofon" \
  || fail "the daemon did not start"
export PULSE_SERVER="unix:$dir/pulse/native"
wait_for "the daemon's answer" timeout 10 pactl info
# The defaults named, not left to the order of loading, and in force before a test runs.
is_default() { [ "$(timeout 10 pactl "get-default-$1")" = "$2" ]; }
timeout 10 pactl set-default-sink loop || fail "the default sink could not be set"
timeout 10 pactl set-default-source mic || fail "the default source could not be set"
wait_for "the default sink \"loop\"" is_default sink loop
wait_for "the default source \"mic\"" is_default source mic
echo "PulseAudio ready at $PULSE_SERVER"
