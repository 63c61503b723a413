/*
 * Turns the permission catalogue and the capability documents into grants, and decides from them
 * whether a page's call may go through. resolve() stops at the first fault it finds and then
 * returns no set at all. Remote patterns and callers' origins both pass through
 * normalise_origin(), so allows() can compare them as plain text. A call needs a single grant that
 * fits its window, origin and command; parts of different grants do not add up.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <cctype>

#include "shell/text.hpp"

namespace vorblant::shell {

namespace {

bool valid_scheme(std::string_view s) {
  // The cast matters: isalpha() is undefined for negative char values, which bytes above 127 can
  // be.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

// Checks characters, not structure. '/', '?', '#' and '@' are not among them, so a path, query,
// fragment or user info spoils the whole origin, while "[::1]:8443" passes.
bool valid_authority(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']' || c == '_';
  });
}

Result<std::vector<std::string>> string_list(const nlohmann::json& doc, const char* key,
                                             const std::string& where) {
  std::vector<std::string> out;
  // An absent key is an empty list, not an error; callers that need an entry check for that
  // themselves.
  if (!doc.contains(key)) return out;
  const auto& list = doc.at(key);
  if (!list.is_array()) return err(where + ": \"" + key + "\" must be a list of texts");
  for (const auto& item : list) {
    if (!item.is_string()) return err(where + ": \"" + key + "\" must be a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// "https://{app_host}/*" → "https://app.example". The pattern covers every path, query and
// fragment of exactly that scheme and authority, so only that form is accepted.
Result<std::string> remote_origin(std::string pattern, std::string_view app_host, const std::string& where) {
  const std::string token = "{app_host}";
  // Only the first token is replaced. Any further one keeps its braces, which normalise_origin()
  // refuses.
  if (auto at = pattern.find(token); at != std::string::npos) pattern.replace(at, token.size(), app_host);
  auto sep = pattern.find("://");
  if (sep == std::string::npos || pattern.size() < 2 || pattern.substr(pattern.size() - 2) != "/*") {
    return err(where + ": remote pattern \"" + pattern + "\" must read scheme://host/*");
  }
  std::string origin = normalise_origin(std::string_view(pattern).substr(0, pattern.size() - 2));
  if (origin.empty()) return err(where + ": remote pattern \"" + pattern + "\" has no valid origin");
  return origin;
}

}  // namespace

bool is_service_command(std::string_view command) { return command.starts_with("plugin:"); }

std::string normalise_origin(std::string_view origin) {
  auto sep = origin.find("://");
  if (sep == std::string_view::npos) return {};
  auto scheme = origin.substr(0, sep);
  auto authority = origin.substr(sep + 3);
  if (!valid_scheme(scheme) || !valid_authority(authority)) return {};
  return ascii_lower(scheme) + "://" + ascii_lower(authority);
}

Result<PermissionSet> PermissionSet::resolve(const nlohmann::json& catalogue,
                                            const std::vector<nlohmann::json>& capabilities,
                                            std::string_view app_host) {
  PermissionSet set;
  if (!catalogue.is_object()) return err("permission catalogue: not an object");
  for (const auto& [id, commands] : catalogue.items()) {
    auto list = string_list(catalogue, id.c_str(), "permission catalogue");
    if (!list) return err(list.error());
    for (const auto& c : *list) {
      if (!is_service_command(c)) return err("permission catalogue: \"" + c + "\" is not a service command");
      set.known_.insert(c);
    }
  }
  for (const auto& doc : capabilities) {
    if (!doc.is_object() || !doc.contains("identifier") || !doc["identifier"].is_string()) {
      return err("capability without an identifier");
    }
    Grant grant;
    grant.capability = doc["identifier"].get<std::string>();
    const std::string where = "capability \"" + grant.capability + "\"";

    auto windows = string_list(doc, "windows", where);
    if (!windows) return err(windows.error());
    // A grant without a window could never match a call, so it is reported as a fault; the check
    // for an origin below has the same reason.
    if (windows->empty()) return err(where + ": no window");
    grant.windows.insert(windows->begin(), windows->end());

    if (!doc.contains("origin") || !doc["origin"].is_object()) return err(where + ": no origin");
    const auto& origin = doc["origin"];
    grant.local = origin.value("local", false);
    auto remote = string_list(origin, "remote", where);
    if (!remote) return err(remote.error());
    for (const auto& pattern : *remote) {
      auto o = remote_origin(pattern, app_host, where);
      if (!o) return err(o.error());
      grant.remote.push_back(*o);
    }
    if (!grant.local && grant.remote.empty()) return err(where + ": no origin");

    auto permissions = string_list(doc, "permissions", where);
    if (!permissions) return err(permissions.error());
    for (const auto& id : *permissions) {
      if (!catalogue.contains(id)) return err(where + ": unknown permission \"" + id + "\"");
      // The first loop has checked that every catalogue entry is a list of texts, so get() cannot
      // meet another type here.
      for (const auto& c : catalogue[id]) grant.commands.insert(c.get<std::string>());
    }
    auto own = string_list(doc, "commands", where);
    if (!own) return err(own.error());
    for (const auto& name : *own) {
      // "*" becomes a flag instead of a name, and it covers own commands only. Service commands
      // are refused in this list, so a capability gets them only through a permission of the
      // catalogue.
      if (name == "*") {
        grant.any_own_command = true;
      } else if (is_service_command(name) || name.empty()) {
        return err(where + ": \"" + name + "\" is not an own command");
      } else {
        grant.commands.insert(name);
      }
    }
    set.grants_.push_back(std::move(grant));
  }
  return set;
}

bool PermissionSet::allows(std::string_view command, std::string_view window, std::string_view origin) const {
  const std::string caller = normalise_origin(origin);
  // An origin that does not normalise, such as "null", is refused before any grant is looked at.
  if (caller.empty()) return false;
  const std::string name(command);
  for (const auto& g : grants_) {
    // A mismatch moves on to the next grant, because several capabilities may name one window with
    // different origins.
    if (!g.windows.contains(std::string(window))) continue;
    // The caller is lower-cased by now, so kLocalOrigin has to be written in lower case to match.
    bool origin_ok = (g.local && caller == kLocalOrigin) ||
                     std::find(g.remote.begin(), g.remote.end(), caller) != g.remote.end();
    if (!origin_ok) continue;
    if (g.commands.contains(name)) return true;
    // A service command that the grant does not list by name gets past this test only if a later
    // grant lists it.
    if (g.any_own_command && !is_service_command(command)) return true;
  }
  return false;
}

std::string refusal_text(std::string_view command, std::string_view window, std::string_view origin) {
  return "Command " + std::string(command) + " is not allowed for this page (window \"" + std::string(window) +
         "\", origin " + (origin.empty() ? std::string("unknown") : std::string(origin)) + ")";
}

}  // namespace vorblant::shell
