/*
 * Checks how a host setting becomes the origin of the hosted app and how that origin is built into
 * the bridge script given to each window. A setting that isn't a plain host with an optional port
 * gives an empty origin.
 */
#include <string>

#include <gtest/gtest.h>

#include "build_config.hpp"
#include "lib/bridge_injection.hpp"

namespace vorblant {
namespace {

// Which documents the script runs in is checked by startup_page_script_test.mjs, which runs it
// against a table of addresses; this is the origin it compares them with.
struct OriginCase {
  const char* app_host;
  const char* origin;
};

// The scheme is https, so :443 is dropped while :80 stays. Letters become lower case. Port 99999
// lies above 65535 and is refused; the backslash is refused because browsers read it as a slash,
// which would make evil.example the host.
const OriginCase kOriginCases[] = {
    {"app.vorblant.app", "https://app.vorblant.app"},
    {"APP.Vorblant.App", "https://app.vorblant.app"},
    {"app.vorblant.app:443", "https://app.vorblant.app"},
    {"app.vorblant.app:8443", "https://app.vorblant.app:8443"},
    {"app.vorblant.app:80", "https://app.vorblant.app:80"},
    {"127.0.0.1:8443", "https://127.0.0.1:8443"},
    {"[::1]", "https://[::1]"},
    {"", ""},
    {":8443", ""},
    {"app.vorblant.app:99999", ""},
    {"app.vorblant.app/path", ""},
    {"app.vorblant.app?q", ""},
    {"user@app.vorblant.app", ""},
    {"evil.example\\app.vorblant.app", ""},
};

TEST(HostedAppOrigin, SchemeHostAndAnyPortButTheDefault) {
  for (const OriginCase& c : kOriginCases) {
    EXPECT_EQ(hosted_app_origin(c.app_host), c.origin) << c.app_host;
  }
}

TEST(BridgeInjection, EveryWindowRunsTheBridgeForTheHostedOriginOfTheBuild) {
  const DocumentScript script = inject_bridge_on_page_load();
  EXPECT_EQ(script.origin, hosted_app_origin(build_config::kAppHost));
  // Without this check, an unusable host in the build would pass the comparison above as two empty
  // strings.
  EXPECT_FALSE(script.origin.empty());
  EXPECT_EQ(script.source, bridge_page_script(script.origin));
  EXPECT_NE(script.source.find(bridge_script()), std::string::npos);
}

TEST(BridgeInjection, TheBridgeIsGuardedAgainstASecondRun) {
  EXPECT_NE(bridge_script().find("window.__vorblantBridgeLoaded"), std::string_view::npos);
}

}  // namespace
}  // namespace vorblant
