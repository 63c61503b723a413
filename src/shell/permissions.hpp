#pragma once
// The window permission set: which page may call which command. A call passes when a grant
// names the caller's window and matches the caller's origin, both as the engine reports
// them. Compiled in from capabilities/ (see context.hpp) and read-only once the app runs.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace vorblant::shell {

// The scheme and authority of the embedded pages' origin.
inline constexpr std::string_view kAppScheme = "vbapp";
inline constexpr std::string_view kLocalOrigin = "vbapp://localhost";

// Commands of a service are "plugin:<service>|<command>"; every other name is one of the
// program's own commands.
bool is_service_command(std::string_view command);

// A serialised origin ("https://host:8443", "vbapp://localhost"), lower-cased, or empty for
// anything that is not one (the opaque "null", a value with a path or user info).
std::string normalise_origin(std::string_view origin);

struct Grant {
  std::string capability;          // the identifier of the capability file it came from
  std::set<std::string> windows;   // window labels
  bool local = false;              // the embedded pages' origin
  std::vector<std::string> remote; // normalised origins of the hosted pages
  std::set<std::string> commands;  // exact command names
  bool any_own_command = false;    // "*" in the capability's own commands
};

class PermissionSet {
 public:
  // Builds the set from the framework's catalogue (permission identifier → commands) and the
  // capability documents. "{app_host}" in a remote pattern stands for the hosted
  // application's host. Fails with a description of the first fault in the data.
  static Result<PermissionSet> resolve(const nlohmann::json& catalogue,
                                       const std::vector<nlohmann::json>& capabilities,
                                       std::string_view app_host);

  bool allows(std::string_view command, std::string_view window, std::string_view origin) const;

  // Every command the catalogue knows (granted or not); own commands are not in it.
  const std::set<std::string>& known_service_commands() const { return known_; }
  const std::vector<Grant>& grants() const { return grants_; }

 private:
  std::vector<Grant> grants_;
  std::set<std::string> known_;
};

// The page's error for a refused call.
std::string refusal_text(std::string_view command, std::string_view window, std::string_view origin);

}  // namespace vorblant::shell
