#pragma once
// The two custom schemes of the windows, as far as they need no engine: the app protocol
// that serves the embedded pages, and the command channel's request format.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "shell/embedded.hpp"

namespace vorblant::shell {

// Command calls: fetch("ipc://localhost/<command>?<arguments>", {method: "POST"}) without a
// body; the command name and the arguments' JSON text are each percent-encoded.
inline constexpr std::string_view kIpcScheme = "ipc";
// The longest arguments' JSON text a call may carry. The pages' calls carry bytes to a few
// kilobytes (device names, paths, the session tokens of the hand-off); the largest is a
// transcript put on the clipboard, about 60 KB for an hour of speech, so 1 MiB holds some
// fifteen hours, more than a recording that is kept in memory while it runs can reach. A call
// is parsed on the main thread into values that take up to twenty times its text.
inline constexpr std::size_t kMaxArgumentsText = 1u << 20;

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

// The arguments' JSON text of a call: the address's query, percent-decoded ("" without one).
// No request body is ever read: the engine's body getter crashes the program on a body that
// holds a Blob, and nothing in a request tells such a body apart from a text. A request that
// declares a body type (every kind but a Blob or a buffer does) fails, so that a caller that
// put its arguments there learns why.
Result<std::string> call_arguments(std::string_view uri, bool declares_body);

// The arguments object of a call: an empty text or null is {}; anything but an object fails,
// and so does an object nested deeper than the JSON nesting limit.
Result<nlohmann::json> parse_arguments(std::string_view text);

}  // namespace vorblant::shell
