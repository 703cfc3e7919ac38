/*
 * Tests the unicode text helpers. is_white_space matches exactly the 25 White_Space code points,
 * and trim removes only those. UTF-8 decoding, encoding and validation are checked, along with the
 * classification of maximal subparts. advance_chars must match a loop of decode_utf8 calls, and
 * line_position must give byte offsets within a line.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "brenvik/text/unicode.hpp"

namespace brenvik::text {
namespace {

TEST(TextWhiteSpace, ExactlyTwentyFiveCodePoints) {
  int count = 0;
  // The loop scans every code point, surrogates included.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) count += is_white_space(cp);
  EXPECT_EQ(count, 25);
  for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // Not White_Space, though some libraries treat them as spaces.
  for (char32_t cp : {0x1C, 0x1F, 0x180E, 0x200B, 0xFEFF, 0x2060}) EXPECT_FALSE(is_white_space(cp));
}

TEST(TextTrim, ByWhiteSpace) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\n a b \r\n", "a b"},
      {"\xc2\xa0x\xc2\xa0", "x"},             // no-break space
      {"\xe3\x80\x80x\xe2\x80\xaf", "x"},     // ideographic space, narrow no-break space
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // zero-width space stays
      {"\xc3\xa9 ", "\xc3\xa9"},
      {"a\xff ", "a\xff"},
  };
  // Only the ends are trimmed, so inner spaces stay. A trailing invalid byte such as 0xFF is kept,
  // and only the space after it goes.
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.want);
  EXPECT_TRUE(is_blank(" \t\xc2\xa0"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a "), "  a");
}

TEST(TextUtf8, DecodeAndValidate) {
  std::string s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
  std::size_t i = 0;
  std::u32string got;
  while (i < s.size()) got += decode_utf8(s, i);
  EXPECT_EQ(got, U"a\u00e9\u20ac\U0001F600");
  EXPECT_TRUE(is_valid_utf8(s));
  EXPECT_TRUE(is_valid_utf8("\xef\xbf\xbd"));
  // The cases are a lone 0xFF, an overlong NUL, a surrogate, a code point past U+10FFFF, and a
  // cut-off sequence.
  for (const char* bad : {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) EXPECT_FALSE(is_valid_utf8(bad));
  std::string out;
  append_utf8(out, 0x1F600);
  // A surrogate cannot be encoded, so it is written as U+FFFD (EF BF BD).
  append_utf8(out, 0xD800);
  EXPECT_EQ(out, "\xf0\x9f\x98\x80\xef\xbf\xbd");
}

TEST(TextUtf8, ClassifyMaximalSubparts) {
  struct Case {
    std::string bytes;
    Utf8Step step;
    int length;
  } cases[] = {
      {"a", Utf8Step::Char, 1},
      {"\xc3\xa9", Utf8Step::Char, 2},
      {"\xdf\xbf", Utf8Step::Char, 2},
      {"\xc3", Utf8Step::Incomplete, 1},
      {"\xc3\x41", Utf8Step::Invalid, 1},
      {"\xc3\xc3\xa9", Utf8Step::Invalid, 1},
      {"\xc1\xbf", Utf8Step::Invalid, 1},  // overlong two-byte form
      {"\xf0\x9f\x98\x80", Utf8Step::Char, 4},
      {"\xf0\x9f\x98", Utf8Step::Incomplete, 3},  // a valid start cut off by the end
      {"\xe2", Utf8Step::Incomplete, 1},
      {"\xe2\x28\xa1", Utf8Step::Invalid, 1},  // the second byte is no continuation
      {"\xf0\x9f\x41", Utf8Step::Invalid, 2},  // the first two bytes are the maximal subpart
      {"\xed\xa0\x80", Utf8Step::Invalid, 1},  // a surrogate
      {"\xe0\x80\x80", Utf8Step::Invalid, 1},  // overlong
      {"\xf4\x90\x80\x80", Utf8Step::Invalid, 1},  // past U+10FFFF
      {"\x80", Utf8Step::Invalid, 1},
      {"\xff", Utf8Step::Invalid, 1},
  };
  // For a Char, utf8_char_length gives the sequence length; for an Invalid or Incomplete step it
  // gives zero.
  for (const auto& c : cases) {
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    const Utf8Sequence got = classify_utf8(p, c.bytes.size());
    EXPECT_EQ(got.step, c.step) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(utf8_char_length(p, c.bytes.size()), c.step == Utf8Step::Char ? std::size_t(c.length) : 0);
  }
}

// advance_chars must step exactly as one decode_utf8 per character does, wherever the
// characters and the malformed bytes fall against its sixteen-byte blocks.
TEST(TextUtf8, AdvanceCharsStepsAsDecode) {
  const std::vector<std::string> pieces = {
      "a", "bcdefgh ", "\xc3\xa9", "\xc5\x99", "\xe2\x82\xac", "\xe0\xa4\x95", "\xed\x9f\xbf", "\xef\xbf\xbd",
      "\xf0\x9f\x98\x80", "\xf1\x80\x80\x80", "\xf4\x8f\xbf\xbf",
      // malformed: stray continuation, C0/C1, overlong, surrogate, past U+10FFFF, never UTF-8, cut short
      "\x80", "\xbf\xbf", "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xf0\x80\x80\x80",
      "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf7\xbf\xbf\xbf", "\xf5\x80", "\xff", "\xe2\x82", "\xf0\x9f\x98", "\xc3"};
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    std::string s;
    // Mostly well-formed text in some rounds, so that long runs of whole blocks occur.
    const std::size_t well_formed = round % 3 == 0 ? 11 : pieces.size();
    while (s.size() < 120) s += pieces[rng() % well_formed];
    for (std::size_t start = 0; start <= s.size(); ++start) {
      // The counts sit around the 16-byte block size; UINT64_MAX walks to the end of the text.
      for (std::uint64_t m : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{15},
                              std::uint64_t{16}, std::uint64_t{17}, std::uint64_t{40}, UINT64_MAX}) {
        std::size_t want = start;
        std::uint64_t want_passed = 0;
        // The reference stops after m characters or at the end of the text, so the count returned
        // may be less than m.
        while (want_passed < m && want < s.size()) {
          decode_utf8(s, want);
          ++want_passed;
        }
        std::size_t got = start;
        const std::uint64_t got_passed = advance_chars(s, got, m);
        ASSERT_EQ(got, want) << testing::PrintToString(s) << " from " << start << " by " << m;
        ASSERT_EQ(got_passed, want_passed) << testing::PrintToString(s) << " from " << start << " by " << m;
      }
    }
  }
}

TEST(TextLinePosition, LinesAndBytesIntoLine) {
  const std::string_view text = "ab\n\ncd\xc3\xa9" "e";
  struct Case {
    std::size_t offset, line, bytes;
  } cases[] = {{0, 1, 0}, {2, 1, 2}, {3, 2, 0}, {4, 3, 0}, {8, 3, 4}, {text.size(), 3, 5}};
  for (const auto& c : cases) {
    const LinePosition got = line_position(text, c.offset);
    EXPECT_EQ(got.line, c.line) << c.offset;
    EXPECT_EQ(got.bytes_into_line, c.bytes) << c.offset;
  }
}

}  // namespace
}  // namespace brenvik::text
