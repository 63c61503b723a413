#pragma once
// Unique names in the operating system's temporary folder.
#include <filesystem>
#include <string_view>

#include "platform/fd_io.hpp"
#include "platform/result.hpp"

namespace vorblant::platform {

// A file made by create_temp_file, still open for writing.
struct TempFile {
  std::filesystem::path path;
  UniqueFd fd;
};

// Creates a new, empty file ".tmp" + six random letters or digits + `suffix` in `dir`, which
// only this user may read or write, and keeps it open; the operating system's message on
// failure. The name is taken by the creation itself, so nobody else can have it first.
Result<TempFile> create_temp_file_in(const std::filesystem::path& dir, std::string_view suffix = {});

// Same, in std::filesystem::temp_directory_path() (which honours TMPDIR).
Result<TempFile> create_temp_file(std::string_view suffix = {});

}  // namespace vorblant::platform
