#!/usr/bin/env bash
# Starts two private D-Bus session buses for the protected-storage tests, under DIR:
#   DIR/bus        with gnome-keyring-daemon serving the Secret Service, its default collection
#                  (the login keyring) unlocked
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

fail() {
  echo "keyring-start.sh: $1; the log ends:" >&2
  tail -n 30 "$dir/log" >&2
  exit 1
}
keyring=""
still_running() {
  if [ -n "$keyring" ] && ! kill -0 "$keyring" 2>/dev/null; then fail "gnome-keyring-daemon ended"; fi
}
source "$(dirname "$0")/wait-for.sh"
call() {  # bus, destination, object, method, arguments...: the reply's values, one a line
  dbus-send --bus="unix:path=$dir/$1" --reply-timeout=10000 --print-reply=literal --dest="$2" "$3" "$4" "${@:5}"
}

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
  dbus-daemon --config-file="$dir/$name.conf" --fork --print-pid=3 3>>"$dir/pids" </dev/null >>"$dir/log" 2>&1 ||
    fail "the D-Bus daemon of $name did not start"
  wait_for "the D-Bus bus $name" call "$name" org.freedesktop.DBus / org.freedesktop.DBus.GetId
}

start_bus bus
start_bus empty-bus

printf 'test-password' | HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_DATA_HOME="$dir/home/.local/share" \
  XDG_CONFIG_HOME="$dir/home/.config" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" \
  gnome-keyring-daemon --foreground --unlock --components=secrets >>"$dir/log" 2>&1 &
keyring=$!
echo "$keyring" >>"$dir/pids"

# What the tests use through libsecret: the default collection of the Secret Service, unlocked.
# An owned name alone does not show that.
unlocked_default() {
  local collection
  collection="$(call bus org.freedesktop.secrets /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias \
    string:default)" || return 1
  collection="${collection//[[:space:]]/}"
  if [ -z "$collection" ] || [ "$collection" = / ]; then echo "no default collection"; return 1; fi
  [[ "$(call bus org.freedesktop.secrets "$collection" org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.Secret.Collection string:Locked)" == *"boolean false" ]] || { echo "$collection is locked"; return 1; }
}
wait_for "the Secret Service's unlocked default collection" unlocked_default
echo "Secret Service ready on unix:path=$dir/bus; none on unix:path=$dir/empty-bus"
