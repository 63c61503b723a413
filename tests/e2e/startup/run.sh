#!/usr/bin/env bash
# One start-up scenario end to end: run.sh SCENARIO BUILD_DIR APP_HOST [--real-bridge]
# Makes a throw-away CA for the hosted host, a subdomain of it and another host, and runs the
# scenario in a private network and mount namespace where those names are 127.0.0.1 and the
# CA is trusted; nothing leaves the namespace and nothing of it stays behind.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
support="$here/../../support"
scenario="$1" build="$2" host="$3"
shift 3
tls="$(mktemp -d)"
trap 'rm -rf "$tls"' EXIT
"$support/https-ca.sh" "$tls" "$host" "sub.$host" other.test
artifacts="${VB_ARTIFACTS:-$build/artifacts}"
"$support/netns-run.sh" --host "$host" --host "sub.$host" --host other.test --trust "$tls/ca.pem" -- \
  /usr/bin/python3 "$here/e2e.py" "$scenario" --program "$build/vorblant-desktop" \
  --harness "$build/tests/startup_e2e_host" --grabber "$build/tests/startup_grab_shortcut" \
  --app-host "$host" --tls-dir "$tls" --artifacts "$artifacts" "$@"
