#pragma once
// Unique names in the operating system's temporary folder.
#include <filesystem>

#include "platform/result.hpp"

namespace vorblant::platform {

// Creates a new, empty file ".tmp" + six random letters or digits in `dir` (only this
// process may read it) and returns its path; the operating system's message on failure.
Result<std::filesystem::path> create_temp_file(const std::filesystem::path& dir);

// Same, in std::filesystem::temp_directory_path() (which honours TMPDIR).
Result<std::filesystem::path> create_temp_file();

}  // namespace vorblant::platform
