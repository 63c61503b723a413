/*
 * Checks the shell's compiled-in context: which commands a page may call, and the configuration,
 * package data, page scripts and window icon that come with it. One context is generated from the
 * embedded assets on first use and then shared read-only by the tests that ask for it. A
 * permission question is a triple of command, window label and origin, and the answer depends on
 * all three. Capability data written inline covers how host patterns are resolved and which data
 * is refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "build_config.hpp"
#include "shell/context.hpp"

namespace vorblant::shell {
namespace {

// Built on the first call and kept for the whole run; the const reference keeps one test from
// changing what the next one sees.
const Context& context() {
  static const Context ctx = generate_context(compiled_in_assets());
  return ctx;
}

// Returned as a std::string so that the rows can join it to string literals with +.
std::string host() { return build_config::kAppHost; }

// One command of each class, in the column order of the expectations below.
const char* const kCommands[] = {
    "plugin:event|listen",           // core service
    "plugin:window|inner_size",      // core service, granted but unsupported here
    "start_recording",               // own command
    "list_audio_input",              // a name outside the command set
    "plugin:dialog|message",         // dialog
    "plugin:fs|read_file",           // file access, reading
    "plugin:fs|mkdir",               // file access, folders
    "plugin:fs|write_file",          // file access, writing
    "plugin:global-shortcut|register",
    "plugin:shell|open",
    "plugin:shell|execute",          // not granted to anyone
    "plugin:clipboard-manager|write_text",
    "plugin:clipboard-manager|read_text",  // not granted to anyone
};

// The letter at position i of expected belongs to kCommands[i]. YYY--------Y- thus allows the
// first three commands and the twelfth, writing to the clipboard. A command added to or removed
// from the list needs the same change in the expectation of each row.
struct Row {
  const char* what;
  std::string window;
  std::string origin;
  const char* expected;  // one letter per command: Y allowed, - refused
};

TEST(PermissionSet, MatrixOfCommandClassWindowAndOrigin) {
  const std::string https = "https://" + host();
  // Window and origin have to fit together: local pages are accepted in main and the hosted app in
  // app, while swapping the two refuses everything. Further rows change one part of a good origin,
  // such as the scheme, the port or the start or end of the host, so a match by prefix or
  // substring would show up as an unexpected Y.
  const Row rows[] = {
      {"local pages in main", "main", "vbapp://localhost", "YYYYYYY-YY---"},
      {"hosted app in app", "app", https, "YYY--------Y-"},
      {"hosted app with upper-case host", "app", "HTTPS://" + host(), "YYY--------Y-"},
      {"local origin in app", "app", "vbapp://localhost", "-------------"},
      {"hosted origin in main", "main", https, "-------------"},
      {"another host in app", "app", "https://evil.example", "-------------"},
      {"plain http in app", "app", "http://" + host(), "-------------"},
      {"subdomain in app", "app", "https://sub." + host(), "-------------"},
      {"look-alike host in app", "app", "https://" + host() + ".evil.example", "-------------"},
      {"host as a prefix in app", "app", "https://x" + host(), "-------------"},
      {"other port in app", "app", https + ":4443", "-------------"},
      {"app scheme on another host in main", "main", "vbapp://evil", "-------------"},
      {"opaque origin in main", "main", "null", "-------------"},
      {"no origin in main", "main", "", "-------------"},
      {"origin with a path in main", "main", "vbapp://localhost/index.html", "-------------"},
      {"local origin in an unknown window", "other", "vbapp://localhost", "-------------"},
  };
  for (const auto& row : rows) {
    // The whole row is collected before it is compared, so a failure shows the full pattern and
    // not just the first wrong command.
    std::string got;
    for (const char* command : kCommands) {
      got += context().permissions.allows(command, row.window, row.origin) ? 'Y' : '-';
    }
    EXPECT_EQ(got, row.expected) << row.what;
  }
}

TEST(PermissionSet, LocalPagesGetEverythingButWritesAndExecution) {
  const auto& p = context().permissions;
  for (const char* allowed : {"plugin:event|listen", "plugin:window|inner_size", "start_recording", "list_audio_input",
                              "plugin:dialog|message", "plugin:fs|read_file", "plugin:fs|mkdir",
                              "plugin:global-shortcut|register", "plugin:shell|open"}) {
    EXPECT_TRUE(p.allows(allowed, "main", "vbapp://localhost")) << allowed;
  }
  // A grant covers single commands, not a whole plugin: fs, shell and window each have an allowed
  // command above and a refused one here. A plugin that nobody knows is refused as well.
  for (const char* refused : {"plugin:fs|write_file", "plugin:fs|write_text_file", "plugin:fs|remove",
                              "plugin:fs|rename", "plugin:shell|execute", "plugin:window|close",
                              "plugin:nosuch|thing"}) {
    EXPECT_FALSE(p.allows(refused, "main", "vbapp://localhost")) << refused;
  }
}

TEST(PermissionSet, HostedAppGetsTheSeventeenOwnCommandsAndTheEventService) {
  const auto& p = context().permissions;
  const std::string https = "https://" + host();
  // Names are matched in full. list_audio_inputs is allowed here, while the matrix expects
  // list_audio_input, one letter shorter, to be refused for the same window and origin.
  for (const char* c : {"start_recording", "pause_recording", "resume_recording", "stop_recording",
                        "retranscribe_recording", "get_recording_state", "list_audio_inputs", "set_audio_input",
                        "set_system_audio_device", "check_system_audio", "system_audio_method",
                        "whisper_model_status", "download_whisper_model", "install_blackhole", "check_for_update",
                        "open_url", "navigate_to_app", "plugin:event|listen", "plugin:event|unlisten",
                        "plugin:event|emit", "plugin:event|emit_to", "plugin:app|version"}) {
    EXPECT_TRUE(p.allows(c, "app", https)) << c;
  }
  for (const char* c : {"plugin:dialog|confirm", "plugin:dialog|message", "plugin:fs|exists",
                        "plugin:global-shortcut|is_registered", "plugin:shell|open"}) {
    EXPECT_FALSE(p.allows(c, "app", https)) << c;
  }
}

TEST(PermissionSet, ResolvesHostPatternAndRejectsBrokenData) {
  // The JSON library turns a braced list into an object when each element is a pair that starts
  // with a string, and into an array otherwise. This is therefore an object that maps a permission
  // name to an array of commands.
  nlohmann::json catalogue = {{"core:default", {"plugin:event|listen"}}};
  nlohmann::json cap = {{"identifier", "x"},
                        {"windows", {"app"}},
                        {"origin", {{"remote", {"https://{app_host}/*"}}}},
                        {"permissions", {"core:default"}}};
  auto set = PermissionSet::resolve(catalogue, {cap}, "example.org:8443");
  ASSERT_TRUE(set.ok()) << set.error();
  EXPECT_TRUE(set->allows("plugin:event|listen", "app", "https://example.org:8443"));
  EXPECT_FALSE(set->allows("plugin:event|listen", "app", "https://example.org"));

  // Each case below spoils one entry in a copy of the working capability, so a refusal can only
  // come from that entry.
  auto broken = [&](nlohmann::json c) { return PermissionSet::resolve(catalogue, {c}, "h").ok(); };
  auto c1 = cap;
  // A permission name that the catalogue doesn't define.
  c1["permissions"] = {"core:nosuch"};
  EXPECT_FALSE(broken(c1));
  auto c2 = cap;
  // A pattern with a path of its own; an origin has no path that could be compared with it.
  c2["origin"]["remote"] = {"https://{app_host}/app/*"};
  EXPECT_FALSE(broken(c2));
  auto c3 = cap;
  // A capability that applies to no window is an error, not a grant without effect.
  c3["windows"] = nlohmann::json::array();
  EXPECT_FALSE(broken(c3));
  auto c4 = cap;
  // The valid permissions are still there, so the added commands entry alone has to make the data
  // fail.
  c4["commands"] = {"plugin:fs|write_file"};
  EXPECT_FALSE(broken(c4));
}

TEST(Context, ConfigurationAndPackageInformation) {
  const auto& c = context();
  EXPECT_EQ(c.config.product_name, "Vorblant");
  EXPECT_EQ(c.config.version, "0.3.0");
  EXPECT_EQ(c.config.identifier, "com.morvek.vorblant-desktop");
  EXPECT_FALSE(c.config.content_security_policy.has_value());
  EXPECT_TRUE(c.config.global_page_api);
  EXPECT_EQ(c.package.name, "Vorblant");
  EXPECT_EQ(c.package.version, (SemanticVersion{0, 3, 0}));
  EXPECT_EQ(c.package.package_name, "vorblant-desktop");
  EXPECT_EQ(c.package.authors, "Morvek");
  EXPECT_EQ(c.config.dev_url, "http://localhost:5173/");
  EXPECT_EQ(c.config.frontend_dist, "../dist");
  EXPECT_EQ(c.config.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png", "icons/icon.icns",
                                                             "icons/icon.ico"}));
  EXPECT_EQ(c.package.description, "Vorblant Desktop \xE2\x80\x93 System-Audio-Recording + lokales Whisper");
  // Ties the version of the build to the one in the configuration. A version change also has to
  // reach the literal above and the three numbers of the package version.
  EXPECT_EQ(std::string(build_config::kVersion), c.config.version);
  // An assertion that ends the test, because the next line reads element 0.
  ASSERT_EQ(c.page_scripts.size(), 5u);
  EXPECT_NE(c.page_scripts[0].source.find("__VORBLANT__"), std::string_view::npos);
}

TEST(Context, DefaultWindowIconIsA16PixelRgbaPng) {
  auto png = context().default_icon_png;
  // A PNG starts with an 8-byte signature and a header chunk of 25 bytes, 33 together. Anything
  // longer makes the fixed offsets below valid to read.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // PNG stores numbers with the highest byte first, so 00 00 00 10 gives 16. The cast to uint8_t
  // comes first because a plain char may be signed, and a byte from 0x80 up would otherwise spread
  // its sign over the upper bits.
  auto be32 = [&](std::size_t at) {
    return (unsigned(uint8_t(png[at])) << 24) | (unsigned(uint8_t(png[at + 1])) << 16) |
           (unsigned(uint8_t(png[at + 2])) << 8) | unsigned(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 16u);             // width
  EXPECT_EQ(be32(20), 16u);             // height
  EXPECT_EQ(uint8_t(png[24]), 8u);      // bits per channel
  EXPECT_EQ(uint8_t(png[25]), 6u);      // colour type RGBA
}

TEST(SemanticVersion, ParsesOnlyThreeNumbers) {
  EXPECT_EQ(*parse_semantic_version("10.20.30"), (SemanticVersion{10, 20, 30}));
  // Covers too few and too many parts, a part that isn't a number, a leading letter and an empty
  // part between two dots.
  for (const char* bad : {"", "0.3", "0.3.0.0", "0.3.x", "v0.3.0", "0..3"}) {
    EXPECT_FALSE(parse_semantic_version(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace vorblant::shell
