# The program end to end against local fakes of the hosted application and its authentication
# service: a build of its own whose settings point at the fakes (the production build keeps its
# defaults), then the scenarios of tests/e2e/fakes.cmake. Screenshots go to $VB_ARTIFACTS.
set -euo pipefail
build="$VB_ROOT/build-e2e"
# A JWT-shaped anonymous-role key, as the authentication client sends it; the fake checks it.
anon_key="eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJpc3MiOiJ2b3JibGFudC1lMmUiLCJyb2xlIjoiYW5vbiIsImlhdCI6MTcwMDAwMDAwMCwiZXhwIjo0MTAyNDQ0ODAwfQ.ZTJlLXRlc3Qtc2lnbmF0dXJlLW5vdC1jaGVja2Vk"
# Only what the scenarios run: the unit tests are the main build's.
"$VB_ROOT/scripts/build" "$build" -DVB_BUILD_TESTS=ON -DVB_BUILD_BENCH=OFF \
  -DVB_AUTH_URL=https://auth.vorblant.test -DVB_AUTH_ANON_KEY="$anon_key" -DVB_APP_HOST=app.vorblant.test \
  -- vorblant-desktop make-test-model
(cd "$build" && ctest --output-on-failure -R '^e2e_' -j 2 --timeout 600)
