#pragma once
// A small Unicode layer over UTF-8 text: decoding code points, the White_Space property
// (its 25 code points, not the C library's isspace), and trimming by it. Pure functions
// over caller-owned text, safe from any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brenvik::text {

// The replacement character that decode_utf8 yields for a malformed sequence.
inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point starting at byte `i` of `s` (i < s.size()) and advances `i` past
// it. A malformed or truncated sequence (overlong forms, surrogates, values above
// U+10FFFF) yields kReplacement and advances by one byte.
char32_t decode_utf8(std::string_view s, std::size_t& i) noexcept;

// Appends the UTF-8 encoding of `cp` (a scalar value; others append kReplacement).
void append_utf8(std::string& out, char32_t cp);

// Moves `i` forward over up to `m` characters of `s`, stepping as decode_utf8 does (a malformed
// byte is one character), and returns how many it passed: fewer than `m` only at the end.
std::uint64_t advance_chars(std::string_view s, std::size_t& i, std::uint64_t m) noexcept;

// Whether `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s) noexcept;

// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr bool is_white_space(char32_t cp) noexcept {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// `s` without the White_Space code points at its start, its end, or both. The result is a
// view into `s`.
std::string_view trim_start(std::string_view s) noexcept;
std::string_view trim_end(std::string_view s) noexcept;
std::string_view trim(std::string_view s) noexcept;

// Whether `s` is empty or holds only White_Space.
inline bool is_blank(std::string_view s) noexcept { return trim_start(s).empty(); }

}  // namespace brenvik::text
