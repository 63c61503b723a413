#include "whisper/hallucination.hpp"

#include <gtest/gtest.h>

namespace vorblant::whisper {
namespace {

TEST(Hallucination, Table) {
  struct Case {
    const char* text;
    bool hallucination;
  } cases[] = {
      {"", true},
      {" \t\r\n", true},
      {"\xC2\xA0\xE2\x80\x83\xE3\x80\x80", true},  // no-break, em and ideographic space
      {"[Musik]", true},
      {"(Applaus) [Musik]", true},
      {"  [Musik]\n", true},
      {"[Musik", true},                           // an unclosed note drops the rest
      {"Hallo [Musik", false},
      {"Hallo) Welt", false},                     // a stray closer has no effect
      {"[a (b] c) ", true},                       // the two depths are counted apart
      {"[a (b] c", true},                         // "(" is still open after "]"
      {"{Musik}", false},                         // only [] and () are notes
      {"Hallo Welt.", false},
      {"ja ja ja ja ja ja ja ja ja", false},      // nine words: too few to judge
      {"ja ja ja ja ja ja ja ja ja ja", true},
      {"ja ja ja ja ja ja ja eins zwei drei", true},              // 0.7
      {"ja ja ja ja ja ja eins zwei drei vier", false},           // exactly 0.6
      {"ja ja ja ja ja ja ja ja ja a b c d e f", false},          // 9 of 15: 0.6
      {"Ja, ja, JA, jA, ja, Ja, ja, eins zwei drei", true},       // "ja," in any case
      {"ja ja, ja ja, ja ja, ja ja, ja ja,", false},              // ja and ja, differ: 5 of 10
      {"Hallo [ja ja ja ja ja ja ja ja ja]", true},               // 7 of 10 with [ja and ja]
      {"\xC3\x84RGER \xC3\xA4rger \xC3\x84rger \xC3\xA4RGER \xC3\xA4rger \xC3\xA4rger \xC3\xA4rger a b c", true},
      {"\xCE\xA3\xCE\xA3 \xCF\x83\xCF\x82 \xCF\x83\xCF\x82 \xCF\x83\xCF\x82 \xCF\x83\xCF\x82 \xCF\x83\xCF\x82 "
       "\xCF\x83\xCF\x82 a b c",
       true},  // final sigma: a whole-word mapping, not letter by letter
      {"eins\xE2\x80\x83zwei\xC2\xA0" "drei\tvier\nf\xC3\xBCnf sechs sieben acht neun zehn", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_hallucination(c.text), c.hallucination);
  }
}

TEST(Hallucination, WordsAreRunsOfNonWhiteSpace) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_words(""), Words{});
  EXPECT_EQ(split_words(" \xE2\x80\xA8 "), Words{});
  EXPECT_EQ(split_words("  ja,\tJA\xC2\xA0[x]\xE3\x80\x80y "), (Words{"ja,", "JA", "[x]", "y"}));
  // Zero-width space is not White_Space: it belongs to the word.
  EXPECT_EQ(split_words("a\xE2\x80\x8B" "b c"), (Words{"a\xE2\x80\x8B" "b", "c"}));
}

}  // namespace
}  // namespace vorblant::whisper
