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

bool is_hosted_app_page(std::string_view url, std::string_view app_host) {
  auto parsed = platform::parse_url(url);
  return parsed && parsed->scheme == "https" && !app_host.empty() && parsed->host == app_host;
}

// A request to evaluate is answered in whatever document the web view shows when it arrives:
// at the start of a load that is still the previous page, which may be on another host, and
// the next document may not have a body yet. The page checks its own address and waits for
// its body, so the bridge reaches only hosted pages and is installed in every one of them.
std::string bridge_page_script(std::string_view app_host) {
  const std::string host = nlohmann::json(std::string(app_host)).dump();
  std::string script;
  script.reserve(bridge_script().size() + 512);
  script += "(function () {\n";
  script += "  if (window.location.protocol !== 'https:' || window.location.hostname !== " + host + ") return;\n";
  script += "  var install = function () {\n";
  script += bridge_script();
  script += "\n  };\n";
  script += "  if (document.body) install();\n";
  script += "  else document.addEventListener('DOMContentLoaded', install, { once: true });\n";
  script += "})();\n";
  return script;
}

void inject_bridge_on_page_load(const PageLoad& load) {
  static const std::string script = bridge_page_script(build_config::kAppHost);
  if (!is_hosted_app_page(load.url, build_config::kAppHost)) return;
  if (load.eval) load.eval(script);
}

}  // namespace vorblant
