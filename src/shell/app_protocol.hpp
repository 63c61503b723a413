#pragma once
// The two custom schemes of the windows, as far as they need no engine: the app protocol
// that serves the embedded pages, and the command channel's request format.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "shell/embedded.hpp"

namespace vorblant::shell {

// Command calls: fetch("ipc://localhost/<command, percent-encoded>", {method: "POST", body}).
inline constexpr std::string_view kIpcScheme = "ipc";

struct AssetResponse {
  int status = 404;
  std::string content_type;  // empty for a 404
  std::string body;
};

// Answers a request of the app protocol ("vbapp://localhost/index.html?x#y") from the table:
// the plain bytes with their content type, "/" as "/index.html", 404 for anything else.
AssetResponse serve_asset(const EmbeddedTable& assets, std::string_view uri);

std::string_view content_type_for(std::string_view path);

// "%41" → "A". Fails on a broken escape and on a decoded NUL.
Result<std::string> percent_decode(std::string_view text);

// The command name of a command-channel address.
Result<std::string> command_from_uri(std::string_view uri);

// The arguments object of a call: an empty body or null is {}; anything but an object fails.
Result<nlohmann::json> parse_arguments(std::string_view body);

}  // namespace vorblant::shell
