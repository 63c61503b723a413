#pragma once
// The user's folders: the home folder stands for the Windows profile folder and
// $XDG_DATA_HOME for the roaming application-data folder.
#include <filesystem>
#include <optional>

namespace vorblant::platform {

// $HOME when set and not empty, else the password database's entry of the current user;
// none when neither answers.
std::optional<std::filesystem::path> find_home_dir();

// find_home_dir(), or "." (the current folder) when it has no answer.
std::filesystem::path home_dir();

// An XDG base folder: $<variable> when it is an absolute path (the XDG rules ignore a relative
// one), else <home>/<below_home>; none without a home.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const std::filesystem::path& below_home);

// $XDG_DATA_HOME when it is an absolute path, else <home>/.local/share; none without a home.
std::optional<std::filesystem::path> roaming_app_data_dir();

}  // namespace vorblant::platform
