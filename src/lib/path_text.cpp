/*
 * Converts a path's native bytes lossily, so the text can't always reopen the file.
 */
#include "lib/path_text.hpp"

#include "platform/audio_host.hpp"

namespace vorblant {

std::string path_text(const std::filesystem::path& path) { return platform::utf8_lossy(path.native()); }

}  // namespace vorblant
