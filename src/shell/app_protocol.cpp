/*
 * Turns addresses of the two custom schemes into answers: an embedded page with its content type,
 * or the command name and JSON arguments of a call. Both ways in share the same splitter and
 * percent decoder, and the address is cut into parts before anything is decoded, so an escaped "?"
 * or "/" can't move a boundary. For a call, the text from call_arguments is meant for
 * parse_arguments, which assumes it is already decoded. Bad input comes back as an error or a 404,
 * and no function here keeps state between calls apart from constant tables and one fixed message.
 */
#include "shell/app_protocol.hpp"

#include <algorithm>

#include "platform/json_nesting.hpp"
#include "platform/url.hpp"
#include "shell/permissions.hpp"

namespace vorblant::shell {

namespace {

// Views into the address passed to split_uri, valid only while that text lives.
struct UriParts {
  std::string_view scheme, host, path;
};

// Splits "scheme://host/path?query#fragment"; query and fragment are dropped.
bool split_uri(std::string_view uri, UriParts& out) {
  auto sep = uri.find("://");
  if (sep == std::string_view::npos) return false;
  out.scheme = uri.substr(0, sep);
  auto rest = platform::without_query_and_fragment(uri.substr(sep + 3));
  auto slash = rest.find('/');
  out.host = rest.substr(0, slash);
  out.path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  return true;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The -1 lets percent_decode tell a character that is no hex digit from the digit 0.
  return -1;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"},       {".js", "text/javascript"},  {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".ico", "image/x-icon"},    {".webp", "image/webp"},
      {".woff2", "font/woff2"},     {".woff", "font/woff"},      {".wasm", "application/wasm"},
      {".txt", "text/plain"},       {".map", "application/json"}};
  for (auto [ext, type] : types) {
    // The match is case-sensitive, and each extension includes its dot, so ".js" doesn't catch
    // "a.mjs" and the order of the table doesn't matter.
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Whole runs without escapes at once: call arguments can be megabytes long.
    std::size_t escape = std::min(text.find('%', i), text.size());
    out.append(text.substr(i, escape - i));
    if (escape == text.size()) break;
    // Both digits must lie inside the text: "%4" has size 2 and fails, since 0 + 2 >= 2, while
    // "%41" passes and gives 4 * 16 + 1 = 65, "A".
    if (escape + 2 >= text.size()) return err("broken percent escape");
    int hi = hex(text[escape + 1]), lo = hex(text[escape + 2]);
    if (hi < 0 || lo < 0) return err("broken percent escape");
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return err("NUL in address");
    out.push_back(c);
    i = escape + 3;
  }
  return out;
}

AssetResponse serve_asset(const EmbeddedTable& assets, std::string_view uri) {
  UriParts parts;
  if (!split_uri(uri, parts) || parts.scheme != kAppScheme || parts.host != "localhost") return {};
  auto path = percent_decode(parts.path);
  if (!path) return {};
  // Table keys begin with a slash, so the decoded path is looked up as it is.
  std::string key = *path == "/" ? std::string("/index.html") : *path;
  const EmbeddedFile* file = assets.find(key);
  if (file == nullptr) return {};
  auto bytes = file->contents();
  if (!bytes) return {500, "text/plain", bytes.error()};
  return {200, std::string(content_type_for(key)), std::move(*bytes)};
}

Result<std::string> command_from_uri(std::string_view uri) {
  UriParts parts;
  // A path shorter than two characters is just "/" and names no command.
  if (!split_uri(uri, parts) || parts.scheme != kIpcScheme || parts.host != "localhost" || parts.path.size() < 2) {
    return err("invalid request: no command in the address");
  }
  auto name = percent_decode(parts.path.substr(1));
  if (!name || name->empty()) return err("invalid request: no command in the address");
  return name;
}

Result<std::string> call_arguments(std::string_view uri, bool declares_body) {
  if (declares_body) {
    return err("invalid request: command arguments belong in the address; a request body is not read");
  }
  auto query = uri.find('?');
  if (query == std::string_view::npos) return std::string();
  std::string_view encoded = uri.substr(query + 1);
  encoded = encoded.substr(0, encoded.find('#'));
  static const std::string too_large =
      "invalid request: the arguments are larger than " + std::to_string(kMaxArgumentsText >> 20) + " MiB";
  // An escape is three characters for one byte: longer text is too large before it is decoded.
  if (encoded.size() > 3 * kMaxArgumentsText) return err(too_large);
  auto text = percent_decode(encoded);
  if (!text) return err("invalid request: " + text.error() + " in the arguments");
  // The earlier check bounds only the encoded length: 2 MiB without escapes passes it and is
  // caught here.
  if (text->size() > kMaxArgumentsText) return err(too_large);
  return text;
}

Result<nlohmann::json> parse_arguments(std::string_view text) {
  if (text.empty()) return nlohmann::json::object();
  // Runs on the raw text, so too deep a nesting is refused before any values are built from it.
  if (auto nesting = platform::check_json_nesting(text); !nesting) {
    return err("invalid request: the arguments are " + nesting.error());
  }
  auto args = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return err("invalid request: the arguments are not valid JSON");
  if (args.is_null()) return nlohmann::json::object();
  if (!args.is_object()) return err("invalid request: the arguments must be a JSON object");
  return args;
}

}  // namespace vorblant::shell
