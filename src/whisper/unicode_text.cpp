/*
 * Strips Unicode white space from UTF-8 text and extracts file stems, using ICU to decode whole
 * code points so a cut never splits a multi-byte character.
 */
#include "whisper/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "platform/utf8.hpp"

namespace vorblant::whisper::text {

namespace {

// The code point that starts at i (advancing i), or -1 for an ill-formed sequence.
UChar32 next_code_point(std::string_view text, int32_t& i) {
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  return c;
}

UChar32 previous_code_point(std::string_view text, int32_t& i) {
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
  return c;
}

}  // namespace

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// Returns a view into the caller's bytes, so those must outlive it. For the bytes C2 A0 61 20,
// begin moves from 0 to 2 and end from 4 to 3, leaving "a".
std::string_view trim(std::string_view text) {
  int32_t begin = 0;
  const auto size = static_cast<int32_t>(text.size());
  while (begin < size) {
    int32_t next = begin;
    UChar32 c = next_code_point(text, next);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    begin = next;
  }
  // Stopping at begin leaves an empty view when the text is all white space.
  int32_t end = size;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c = previous_code_point(text, previous);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::optional<std::string> utf8_file_stem(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  // A path ending in a slash has an empty filename; "." and ".." would otherwise come back as
  // stems.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string stem = name.stem().native();
  if (platform::find_utf8_error(stem)) return std::nullopt;
  return stem;
}

}  // namespace vorblant::whisper::text
