#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brenvik/text/case.hpp"
#include "brenvik/text/unicode.hpp"
#include "brenvik/text/words.hpp"

namespace brenvik::text {
namespace {

// The definition, character by character: runs of alphanumeric code points, each run lower-
// cased whole.
std::vector<std::string> reference_words(std::string_view text) {
  std::vector<std::string> words;
  std::string piece;
  auto flush = [&] {
    if (!piece.empty()) words.push_back(to_lower(piece));
    piece.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t cp = decode_utf8(text, i);
    if (cp != kReplacement && is_alphanumeric(cp)) {
      piece.append(text.substr(start, i - start));
    } else {
      flush();
    }
  }
  flush();
  return words;
}

std::vector<std::string> scanned_words(std::string_view text) {
  std::vector<std::string> words;
  for_each_word(text, [&](std::string_view w) { words.emplace_back(w); });
  return words;
}

TEST(TextWords, EdgesOfTheAsciiPath) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"Hello, WORLD! 42x_y", {"hello", "world", "42x", "y"}},
      {"caf\xc3\xa9 CAF\xc3\x89", {"caf\xc3\xa9", "caf\xc3\xa9"}},         // a word that turns non-ASCII midway
      {"don\xe2\x80\x99t", {"don", "t"}},                                  // a non-ASCII separator ends an ASCII word
      {"\xe2\x80\x9cQuoted\xe2\x80\x9d", {"quoted"}},                      // non-ASCII separators before and after
      {"ab\xff" "cd\xc3", {"ab", "cd"}},                                   // malformed bytes separate
      {"\xc3\xa9t\xc3\xa9 x", {"\xc3\xa9t\xc3\xa9", "x"}},                 // a word that starts non-ASCII
      {"A\xcc\x81", {"a"}},                                                // a combining mark (not Alphabetic) separates
      {"XO\xce\xa3 O\xce\xa3O", {"xo\xcf\x82", "o\xcf\x83o"}},             // Final_Sigma over the whole mixed run
      {"\xe2\x80\x94\xe2\x80\x94", {}},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(scanned_words(text), want) << text;
    EXPECT_EQ(reference_words(text), want) << text;
  }
}

// Random texts over pieces that stress every branch: ASCII of both cases, separators of one and
// several bytes, letters whose lower case differs in length, sigma, combining marks, numerals,
// and malformed bytes.
TEST(TextWords, SameWordsAsTheDefinitionOnRandomText) {
  const std::vector<std::string> pieces = {
      "a", "Z", "9", " ", ".", "_", "\n", "Hello", "WORLD", "\xc3\xa9", "\xc3\x89", "\xce\xa3", "\xce\xbf",
      "\xc4\xb0", "\xe1\xba\x9e", "\xcc\x81", "\xcd\x85", "\xe2\x80\x99", "\xc2\xa0", "\xe6\x97\xa5", "\xe2\x85\xab",
      "\xc2\xbd", "\xd9\xa3", "\xf0\x9f\x98\x80", "\xff", "\xc3", "\xed\xa0\x80", "\xef\xbf\xbd", "\xca\xb0",
      "abcdefghijklmnopqrstuvwxyz0123456789", "Some Words, in a Sentence. ",
  };
  std::mt19937 rng(17);
  // Long enough texts to pass through the 32-byte blocks, with words across block edges.
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 60);
    for (int k = 0; k < n; ++k) text += pieces[rng() % pieces.size()];
    ASSERT_EQ(scanned_words(text), reference_words(text)) << text;
  }
}

TEST(TextWords, LongRunsOfNonAsciiSeparatorsDoNotRecurse) {
  std::string text;
  for (int k = 0; k < 200000; ++k) text += "\xe2\x80\x94";
  text += "End";
  EXPECT_EQ(scanned_words(text), std::vector<std::string>{"end"});
}

TEST(TextCase, LowerIntoReusesItsBuffer) {
  std::string out = "previous contents that are longer";
  to_lower_into("\xc4\xb0STANBUL \xce\x9f\xce\x94\xce\x9f\xce\xa3", out);
  EXPECT_EQ(out, "i\xcc\x87stanbul \xce\xbf\xce\xb4\xce\xbf\xcf\x82");
  EXPECT_EQ(to_lower("ASCII Only 123"), "ascii only 123");
}

}  // namespace
}  // namespace brenvik::text
