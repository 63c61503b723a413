# The page scripts under Vitest and jsdom: the bridge of the hosted application, the start page
# and the first-run wizard, each against a stand-in of the shell's page API.
set -euo pipefail
cd "$VB_ROOT/web"
npm test
