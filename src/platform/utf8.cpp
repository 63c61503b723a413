/*
 * Walks the text one character at a time, taking the width from the first byte and checking the
 * bytes after it, and stops at the first sequence that breaks the rules.
 */
#include "platform/utf8.hpp"

namespace vorblant::platform {

namespace {
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }
}  // namespace

std::optional<Utf8Error> find_utf8_error(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char first = s[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = first >= 0xC2 && first <= 0xDF ? 2 : first >= 0xE0 && first <= 0xEF ? 3
                      : first >= 0xF0 && first <= 0xF4 ? 4 : 0;
    // Continuation bytes, C0, C1 and F5 to FF can't begin a character, so such a byte is an error
    // of length 1.
    if (width == 0) return Utf8Error{i, 1};
    if (i + 1 >= n) return Utf8Error{i, std::nullopt};
    // The second byte's range depends on the first: it rules out overlong forms, surrogates
    // and code points above U+10FFFF.
    const unsigned char second = s[i + 1];
    unsigned char low = 0x80, high = 0xBF;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
    if (second < low || second > high) return Utf8Error{i, 1};
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return Utf8Error{i, std::nullopt};
      // The k bytes before this one were a valid beginning: E2 82 41 gives length 2, leaving 41
      // outside the error.
      if (!is_continuation(s[i + k])) return Utf8Error{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace vorblant::platform
