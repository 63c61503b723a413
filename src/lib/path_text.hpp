#pragma once
// Paths as text for the pages.
#include <filesystem>
#include <string>

namespace vorblant {

// The path as UTF-8; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace vorblant
