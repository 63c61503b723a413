#!/usr/bin/env bash
# One scenario of the program against the local fakes:
#   run.sh SCENARIO BUILD_DIR APP_HOST AUTH_HOST ANON_KEY
# Makes a throw-away CA for the fakes' hosts and runs tests/e2e/fakes/e2e.py in a private
# network and mount namespace (tests/support/netns-run.sh) where those names are 127.0.0.1
# and the CA is trusted. The CA never reaches the machine's own store, and nothing of the run
# stays behind, also when it fails.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
support="$here/../../support"
scenario="$1" build="$2" app_host="$3" auth_host="$4" anon_key="$5"
elsewhere="elsewhere.test"
tls="$(mktemp -d)"
trap 'rm -rf "$tls"' EXIT
"$support/https-ca.sh" "$tls" "$app_host" "$auth_host" "$elsewhere"
"$support/netns-run.sh" --host "$app_host" --host "$auth_host" --host "$elsewhere" --trust "$tls/ca.pem" -- \
  /usr/bin/python3 "$here/e2e.py" "$scenario" --program "$build/vorblant-desktop" \
  --model "$build/test-models/ggml-test.bin" --app-host "$app_host" --auth-host "$auth_host" \
  --elsewhere "$elsewhere" --anon-key "$anon_key" --tls-dir "$tls" \
  --artifacts "${VB_ARTIFACTS:-$build/artifacts}"
