/*
 * Finds the user's folders from environment variables first and the password database second. An
 * empty variable counts as unset, and xdg_dir also passes over a relative path. Each lookup reads
 * the environment anew, so a changed variable shows in the next call.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vorblant::platform {

namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_from_password_database() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (true) {
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means that the entry didn't fit. The buffer doubles until it reaches 1 MiB, six times
    // from 16384 bytes; after that the lookup gives up.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    // The path copies the text, since pw_dir points into the local buffer.
    return std::filesystem::path(found->pw_dir);
  }
}

}  // namespace

std::optional<std::filesystem::path> find_home_dir() {
  if (auto home = env_path("HOME")) return home;
  return home_from_password_database();
}

std::filesystem::path home_dir() { return find_home_dir().value_or(std::filesystem::path(".")); }

std::optional<std::filesystem::path> xdg_dir(const char* variable, const std::filesystem::path& below_home) {
  if (auto dir = env_path(variable); dir && dir->is_absolute()) return dir;
  if (auto home = find_home_dir()) return *home / below_home;
  return std::nullopt;
}

std::optional<std::filesystem::path> roaming_app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

}  // namespace vorblant::platform
