#pragma once
// Where the file-access commands may go. Paths are made canonical (symbolic links resolved,
// "." and ".." folded) before they are compared, so no spelling of a path leaves the scope.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace vorblant::shell {

// The folders that the scope's variables stand for; a folder that can't be determined
// leaves its patterns without effect.
struct ScopeFolders {
  std::optional<std::filesystem::path> app_config, app_data, app_local_data, app_cache, app_log, home;

  // The folders of this user for the application identifier, from the XDG variables.
  static ScopeFolders for_app(const std::string& identifier);
};

class FsScope {
 public:
  // From the scope document: "allow" and "deny" lists of "$VAR" (the folder itself) and
  // "$VAR/**" (everything below it).
  static Result<FsScope> resolve(const nlohmann::json& doc, const ScopeFolders& folders);

  // The canonical form of an absolute path when the scope admits it, else the refusal.
  Result<std::filesystem::path> check(const std::string& path) const;
  // Whether a path that is canonical already lies in the scope.
  bool admits(const std::filesystem::path& canonical) const;

 private:
  struct Rule {
    std::filesystem::path root;  // canonical
    bool below = false;          // "/**": everything under root, not root itself
  };
  static bool matches(const std::vector<Rule>& rules, const std::filesystem::path& p);
  std::vector<Rule> allow_, deny_;
};

// A canonical path even when its end does not exist yet: ".." folded, then every link of the
// existing part resolved.
std::filesystem::path canonical_path(const std::filesystem::path& absolute);

}  // namespace vorblant::shell
