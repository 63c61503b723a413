#include "lib/bridge_injection.hpp"

#include <cstddef>

#include <nlohmann/json.hpp>

#include "build_config.hpp"
#include "platform/url.hpp"

namespace vorblant {

namespace generated {
extern const unsigned char kBridgeScript[];
extern const std::size_t kBridgeScriptSize;
}  // namespace generated

std::string_view bridge_script() {
  return {reinterpret_cast<const char*>(generated::kBridgeScript), generated::kBridgeScriptSize};
}

std::string hosted_app_origin(std::string_view app_host) {
  if (app_host.empty() || app_host.find_first_of("/?#@\\") != std::string_view::npos) return {};
  auto parsed = platform::parse_url("https://" + std::string(app_host) + "/");
  if (!parsed || parsed->host.empty()) return {};
  // The parser writes the address without a default port, as a browser writes an origin.
  return parsed->href.substr(0, parsed->href.size() - 1);
}

// The engine chooses the documents by scheme and host only, so the script checks the port
// itself.
std::string bridge_page_script(std::string_view origin) {
  const std::string expected = nlohmann::json(std::string(origin)).dump();
  std::string script;
  script.reserve(bridge_script().size() + 256);
  script += "(function () {\n";
  script += "  if (window.location.origin !== " + expected + ") return;\n";
  script += bridge_script();
  script += "\n})();\n";
  return script;
}

DocumentScript inject_bridge_on_page_load() {
  static const DocumentScript script = [] {
    std::string origin = hosted_app_origin(build_config::kAppHost);
    std::string source = bridge_page_script(origin);
    return DocumentScript{std::move(origin), std::move(source)};
  }();
  return script;
}

}  // namespace vorblant
