/*
 * Assembles the application context from constants and compiled-in files. `generate_context` fills
 * in the configuration, derives the package version from it, resolves the permission set from the
 * embedded JSON documents and attaches the pages, icon and scripts. Any embedded piece that is
 * missing or malformed ends in a thrown `Unrecoverable`, so a caller gets either a complete
 * context or none.
 */
#include "shell/context.hpp"

#include <charconv>

#include "build_config.hpp"
#include "embedded/frontend_assets.hpp"
#include "embedded/page_scripts.hpp"
#include "embedded/permission_data.hpp"
#include "embedded/window_icon.hpp"
#include "platform/guarded.hpp"
#include "platform/url.hpp"

namespace vorblant::shell {

namespace {

// Returns a view into the table's data, not a copy. The context's icon and script sources are such
// views, so they depend on that data staying in place.
std::string_view embedded_text(const EmbeddedTable& table, std::string_view key) {
  const EmbeddedFile* f = table.find(key);
  if (f == nullptr) throw Unrecoverable("compiled-in file missing: " + std::string(key));
  return f->text();
}

nlohmann::json embedded_json(std::string_view key) {
  // The last argument turns parser exceptions off: bad JSON gives a discarded value instead, which
  // the next line turns into an error that names the file.
  auto doc = nlohmann::json::parse(embedded_text(embedded::permission_data(), key), nullptr, false);
  if (doc.is_discarded()) throw Unrecoverable("compiled-in file is not JSON: " + std::string(key));
  return doc;
}

}  // namespace

// Reads number, dot, number, dot, number and requires the text to end there. "0.3.0" gives {0, 3,
// 0}; "1.2" fails for want of the second dot, and "1.2.3-rc" on what is left over. Signs, spaces
// and numbers too large for unsigned fail in `from_chars`; leading zeros are accepted, so "01.2.3"
// reads as 1.2.3.
Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  unsigned parts[3] = {0, 0, 0};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, parts[i]);
    if (ec != std::errc() || next == p) return err("invalid version \"" + std::string(text) + "\"");
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return err("invalid version \"" + std::string(text) + "\"");
      ++p;
    }
  }
  if (p != end) return err("invalid version \"" + std::string(text) + "\"");
  return SemanticVersion{parts[0], parts[1], parts[2]};
}

const EmbeddedTable& compiled_in_assets() { return embedded::frontend_assets(); }

Context generate_context(EmbeddedTable assets) {
  Context ctx;
  ctx.config.product_name = "Vorblant";
  ctx.config.version = "0.3.0";
  ctx.config.identifier = "com.morvek.vorblant-desktop";
  auto dev_url = platform::parse_url("http://localhost:5173");
  if (!dev_url) throw Unrecoverable("development server address: " + dev_url.error());
  // Stores the address as the URL parser wrote it out, not the literal above.
  ctx.config.dev_url = dev_url->href;
  ctx.config.frontend_dist = "../dist";
  ctx.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                             "icons/icon.ico"};
  ctx.config.content_security_policy = std::nullopt;
  ctx.config.global_page_api = true;

  // Parsed from the configuration's own text, so the version has one source and the two structures
  // can't disagree.
  auto version = parse_semantic_version(ctx.config.version);
  if (!version) throw Unrecoverable(version.error());
  ctx.package = PackageInfo{"Vorblant", *version, "Morvek",
                            "Vorblant Desktop \u2013 System-Audio-Recording + lokales Whisper", "vorblant-desktop"};

  std::vector<nlohmann::json> capabilities{embedded_json("/main.json"), embedded_json("/app.json")};
  // The catalogue and both capability documents are resolved together, for the host named in the
  // build configuration; a set that doesn't resolve stops start-up here and not at a page's first
  // call.
  auto permissions = PermissionSet::resolve(embedded_json("/catalogue.json"), capabilities, build_config::kAppHost);
  if (!permissions) throw Unrecoverable("permission set: " + permissions.error());
  ctx.permissions = std::move(*permissions);
  ctx.fs_scope = embedded_json("/fs-scope.json");

  ctx.assets = assets;
  ctx.default_icon_png = embedded_text(embedded::window_icon(), "/16x16.png");
  const auto& scripts = embedded::page_scripts();
  // The first member of each pair is the service the script belongs to, so it has to match the
  // name the script is selected by.
  ctx.page_scripts = {{"core", embedded_text(scripts, "/core.js")},
                      {"dialog", embedded_text(scripts, "/dialog.js")},
                      {"fs", embedded_text(scripts, "/fs.js")},
                      {"global-shortcut", embedded_text(scripts, "/global_shortcut.js")},
                      {"shell", embedded_text(scripts, "/shell.js")}};
  return ctx;
}

Context generate_context_once(EmbeddedTable assets) { return generate_context(assets); }

}  // namespace vorblant::shell
