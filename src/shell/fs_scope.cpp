/*
 * Builds allow and deny rules from a JSON document and tests paths against them. Rule roots and
 * requested paths go through the same canonical_path, so they can be compared element by element.
 * A path passes when an allow rule matches and no deny rule does, whatever order the rules were
 * listed in.
 */
#include "shell/fs_scope.hpp"

#include "platform/known_folders.hpp"

namespace vorblant::shell {

namespace fs = std::filesystem;

namespace {

// Whole elements are compared, not text: "/data/app2" is not within "/data/app", though the text
// begins alike. A path counts as within itself, which matches has to exclude.
bool is_within(const fs::path& p, const fs::path& root) {
  auto r = root.begin();
  auto i = p.begin();
  for (; r != root.end(); ++r, ++i) {
    if (i == p.end() || *i != *r) return false;
  }
  return true;
}

}  // namespace

ScopeFolders ScopeFolders::for_app(const std::string& identifier) {
  ScopeFolders f;
  auto with_id = [&](std::optional<fs::path> base) -> std::optional<fs::path> {
    if (!base) return std::nullopt;
    return *base / identifier;
  };
  f.app_config = with_id(platform::xdg_dir("XDG_CONFIG_HOME", ".config"));
  f.app_data = with_id(platform::roaming_app_data_dir());
  f.app_local_data = f.app_data;
  f.app_cache = with_id(platform::xdg_dir("XDG_CACHE_HOME", ".cache"));
  if (f.app_data) f.app_log = *f.app_data / "logs";
  f.home = platform::find_home_dir();
  return f;
}

fs::path canonical_path(const fs::path& absolute) {
  // ".." is folded first: the standard library stops resolving links at the first missing
  // element, so "missing/../link" would otherwise keep a link that leads anywhere.
  fs::path folded = absolute.lexically_normal();
  std::error_code ec;
  fs::path p = fs::weakly_canonical(folded, ec);
  if (ec) p = folded;
  p = p.lexically_normal();
  // "/a/b/" and "/a/b" are one place.
  if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return p;
}

Result<FsScope> FsScope::resolve(const nlohmann::json& doc, const ScopeFolders& folders) {
  FsScope scope;
  const std::pair<const char*, const std::optional<fs::path>*> vars[] = {
      {"$APPCONFIG", &folders.app_config}, {"$APPDATA", &folders.app_data},
      {"$APPLOCALDATA", &folders.app_local_data}, {"$APPCACHE", &folders.app_cache},
      {"$APPLOG", &folders.app_log}, {"$HOME", &folders.home}};
  for (auto [key, rules] : {std::pair{"allow", &scope.allow_}, std::pair{"deny", &scope.deny_}}) {
    // A missing list adds no rules, so a document without "allow" gives a scope that admits
    // nothing.
    if (!doc.contains(key)) continue;
    if (!doc[key].is_array()) return err(std::string("file-access scope: \"") + key + "\" must be a list");
    for (const auto& item : doc[key]) {
      if (!item.is_string()) return err(std::string("file-access scope: \"") + key + "\" must hold texts");
      std::string pattern = item.get<std::string>();
      bool below = pattern.ends_with("/**");
      std::string var = below ? pattern.substr(0, pattern.size() - 3) : pattern;
      const std::optional<fs::path>* folder = nullptr;
      for (auto [name, value] : vars) {
        if (var == name) folder = value;
      }
      if (folder == nullptr) return err("file-access scope: unsupported pattern \"" + pattern + "\"");
      // Roots are resolved once, here; a link in them that changes later is not followed anew.
      if (*folder) rules->push_back({canonical_path(**folder), below});
    }
  }
  return scope;
}

bool FsScope::matches(const std::vector<Rule>& rules, const fs::path& p) {
  for (const auto& r : rules) {
    if (r.below ? (p != r.root && is_within(p, r.root)) : p == r.root) return true;
  }
  return false;
}

Result<fs::path> FsScope::check(const std::string& path) const {
  // System calls end a path at the first NUL, so the path opened would be shorter than the one
  // compared.
  if (path.find('\0') != std::string::npos) return err("forbidden path: it contains a NUL character");
  fs::path p(path);
  if (!p.is_absolute()) return err("forbidden path: " + path + " (only absolute paths are accepted)");
  fs::path canonical = canonical_path(p);
  if (!admits(canonical)) return err("forbidden path: " + path);
  return canonical;
}

bool FsScope::admits(const fs::path& canonical) const {
  return !matches(deny_, canonical) && matches(allow_, canonical);
}

}  // namespace vorblant::shell
