#!/usr/bin/env bash
# Starts two private D-Bus session buses for the protected-storage tests, under DIR:
#   DIR/bus        with gnome-keyring-daemon serving the Secret Service (login keyring unlocked)
#   DIR/empty-bus  with nobody owning the Secret Service name
# Neither bus activates services on its own, so the second one really has no Secret Service.
# Process ids go to DIR/pids for keyring-stop.sh. Usage: keyring-start.sh DIR
set -euo pipefail
dir="$1"
here="$(cd "$(dirname "$0")" && pwd)"
"$here/keyring-stop.sh" "$dir"
mkdir -p "$dir/home" "$dir/runtime"
chmod 700 "$dir/runtime"
: >"$dir/log"

start_bus() {
  local name="$1"
  cat >"$dir/$name.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/$name</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$dir/$name.conf" --fork --print-pid=3 3>>"$dir/pids" </dev/null >>"$dir/log" 2>&1
}

start_bus bus
start_bus empty-bus

export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
printf 'test-password' | HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_DATA_HOME="$dir/home/.local/share" \
  XDG_CONFIG_HOME="$dir/home/.config" gnome-keyring-daemon --foreground --unlock --components=secrets \
  >>"$dir/log" 2>&1 &
echo $! >>"$dir/pids"

for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    exit 0
  fi
  sleep 0.1
done
echo "keyring-start: the Secret Service did not come up; log:" >&2
cat "$dir/log" >&2
exit 1
