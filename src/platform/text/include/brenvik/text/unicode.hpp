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

// What the bytes at the start of a text hold. Char: one well-formed character of `length`
// bytes (no overlong forms, surrogates or values above U+10FFFF). Invalid: `length` bytes (at
// least one) form a maximal invalid subpart, which a lossy decoder replaces by one U+FFFD.
// Incomplete: all `length` bytes left are a well-formed start of a character cut off by the
// end of the text.
enum class Utf8Step : std::uint8_t { Char, Invalid, Incomplete };
struct Utf8Sequence {
  Utf8Step step;
  std::uint8_t length;
};

// The one UTF-8 classifier of the engine: every decoder and validator steps with it.
// `avail` >= 1 bytes are readable at `p`.
inline Utf8Sequence classify_utf8(const unsigned char* p, std::size_t avail) noexcept {
  const unsigned char b = p[0];
  if (b < 0x80) return {Utf8Step::Char, 1};
  if (b >= 0xC2 && b <= 0xDF) {
    // Two bytes, as every accented Latin letter: taken apart from the general steps below,
    // which the readers of European text would otherwise run once per letter.
    if (avail < 2) return {Utf8Step::Incomplete, 1};
    return (p[1] & 0xC0) == 0x80 ? Utf8Sequence{Utf8Step::Char, 2} : Utf8Sequence{Utf8Step::Invalid, 1};
  }
  std::uint8_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return {Utf8Step::Invalid, 1};
  }
  for (std::uint8_t k = 1; k < need; ++k) {
    if (k >= avail) return {Utf8Step::Incomplete, static_cast<std::uint8_t>(avail)};
    const unsigned char c = p[k];
    if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return {Utf8Step::Invalid, k};
  }
  return {Utf8Step::Char, need};
}

// The length of the well-formed character at `p` (1 to 4), or 0 when the bytes there are
// malformed or cut off by the end.
inline std::size_t utf8_char_length(const unsigned char* p, std::size_t avail) noexcept {
  const Utf8Sequence seq = classify_utf8(p, avail);
  return seq.step == Utf8Step::Char ? seq.length : 0;
}

// The code point of a well-formed character of `length` bytes at `p` (as classify_utf8 found).
inline char32_t utf8_code_point(const unsigned char* p, std::size_t length) noexcept {
  switch (length) {
    case 1: return p[0];
    case 2: return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3: return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default: return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  }
}

// Decodes the code point starting at byte `i` of `s` (i < s.size()) and advances `i` past
// it. A malformed or truncated sequence (overlong forms, surrogates, values above
// U+10FFFF) yields kReplacement and advances by one byte.
char32_t decode_utf8(std::string_view s, std::size_t& i) noexcept;

// Appends the UTF-8 encoding of `cp` (a scalar value; others append kReplacement). Inline,
// because the JSON reader calls it once per \u escape, and a text written with
// ensure_ascii holds one for every non-ASCII letter.
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  if (cp < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
    return;
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
    return;
  }
  const char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                     static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
  out.append(b, 4);
}

// Where byte `offset` of `text` (offset <= text.size()) lies: its 1-based line (lines end at
// '\n') and the number of bytes between the start of that line and the offset.
struct LinePosition {
  std::size_t line;
  std::size_t bytes_into_line;
};
LinePosition line_position(std::string_view text, std::size_t offset) noexcept;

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
