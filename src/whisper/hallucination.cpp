/*
 * Judges a transcript in steps: blank text, or text with nothing left outside brackets, is a
 * hallucination at once, and anything else is decided by how much of it is one word. Words are
 * split at Unicode white space and lower-cased before counting, so "Danke" and "danke" add up.
 * Nothing is kept between calls.
 */
#include "whisper/hallucination.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "whisper/unicode_text.hpp"

namespace vorblant::whisper {

namespace {

// Shorter transcripts are too short to judge repetition.
constexpr std::size_t kMinWords = 10;
// The share must be exceeded: of 10 words, 6 equal ones give 0.6 and pass, 7 give 0.7 and count as
// a loop.
constexpr double kMaxShareOfOneWord = 0.6;

// t without everything inside [...] and (...), the brackets themselves dropped too.
std::string without_bracketed_parts(std::string_view t) {
  std::string rest;
  int brackets = 0;
  int parentheses = 0;
  // Comparing single bytes works for UTF-8, where no byte of a longer character equals an ASCII
  // bracket. An opener that is never closed swallows the rest: "ja [Musik" leaves "ja ".
  for (char c : t) {
    switch (c) {
      case '[': ++brackets; break;
      case ']': if (brackets > 0) --brackets; break;
      case '(': ++parentheses; break;
      case ')': if (parentheses > 0) --parentheses; break;
      default:
        if (brackets == 0 && parentheses == 0) rest.push_back(c);
    }
  }
  return rest;
}

std::string lower_case(std::string_view word) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  // The root locale keeps the result independent of the user's language settings; Turkish rules
  // would lower "I" differently.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text) {
  // These are views into text, which must outlive them.
  std::vector<std::string_view> words;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t word_start = -1;
  while (i < size) {
    const int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(s, i, size, c);
    // U8_NEXT gives a negative value for ill-formed bytes; they count as part of a word.
    const bool space = c >= 0 && text::is_white_space(static_cast<char32_t>(c));
    if (space && word_start >= 0) {
      words.push_back(text.substr(static_cast<std::size_t>(word_start), static_cast<std::size_t>(at - word_start)));
      word_start = -1;
    } else if (!space && word_start < 0) {
      word_start = at;
    }
  }
  if (word_start >= 0) words.push_back(text.substr(static_cast<std::size_t>(word_start)));
  return words;
}

bool is_hallucination(std::string_view text) {
  const std::string_view t = text::trim(text);
  if (t.empty()) return true;
  if (text::trim(without_bracketed_parts(t)).empty()) return true;

  // Words are counted with their bracketed parts: a note repeated inside brackets is as
  // much a sign of a loop as the same word outside.
  const std::vector<std::string_view> words = split_words(t);
  if (words.size() < kMinWords) return false;
  std::unordered_map<std::string, uint32_t> counts;
  uint32_t most = 0;
  for (std::string_view word : words) most = std::max(most, ++counts[lower_case(word)]);
  const double share = static_cast<double>(most) / static_cast<double>(words.size());
  return share > kMaxShareOfOneWord;
}

}  // namespace vorblant::whisper
