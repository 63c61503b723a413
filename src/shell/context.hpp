#pragma once
// The compiled-in application context: configuration, package information, embedded pages,
// default window icon, permission set and the page-interface scripts. Built once at start-up
// and read-only afterwards.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/embedded.hpp"
#include "shell/permissions.hpp"

namespace vorblant::shell {

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};

// "0.3.0"; fails on anything else than three dot-separated numbers.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;          // development builds only; release builds serve the embedded pages
  std::string frontend_dist;    // the web build's output, relative to the configuration
  std::vector<std::string> bundle_icons;
  std::optional<std::string> content_security_policy;  // none: pages are served without one
  bool global_page_api = true;  // every page gets the global page object
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// A script of the global page interface and the service it belongs to ("core" always runs).
struct PageScript {
  std::string_view service;
  std::string_view source;
};

struct Context {
  Config config;
  PackageInfo package;
  PermissionSet permissions;
  nlohmann::json fs_scope;  // the scope document; its folders are resolved when the app runs
  EmbeddedTable assets;
  std::string_view default_icon_png;  // 16 by 16, RGBA
  std::vector<PageScript> page_scripts;
};

// The embedded pages that start-up hands to generate_context.
const EmbeddedTable& compiled_in_assets();

// Fills the context from constants and the given pages. Reads neither disk nor environment.
// Compiled-in data that doesn't parse is a fault of the build: it throws Unrecoverable.
Context generate_context(EmbeddedTable assets);

// The body of the context-creation thread: generate_context with the table it is given.
Context generate_context_once(EmbeddedTable assets);

}  // namespace vorblant::shell
