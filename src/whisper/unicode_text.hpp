#pragma once
// Unicode helpers shared by the segment joining and the hallucination check.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorblant::whisper::text {

// Code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// text without white space at either end. Ill-formed bytes count as non-white-space.
std::string_view trim(std::string_view text);

// The final component of path without its last extension ("a.b.wav" gives "a.b", ".x" gives
// ".x"); none when there is no final component or it is not valid UTF-8.
std::optional<std::string> utf8_file_stem(const std::filesystem::path& path);

}  // namespace vorblant::whisper::text
