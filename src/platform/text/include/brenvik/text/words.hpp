#pragma once
// Word scanning: the maximal runs of alphanumeric characters (Alphabetic, or general category
// Nd, Nl, No) of a UTF-8 text, each lower-cased by the full Unicode mapping of the whole run
// (Final_Sigma included). Malformed bytes separate words.
//
// for_each_word walks the text once and hands each word to a sink as a view; it allocates
// nothing per word. Runs of ASCII letters and digits are found 32 bytes at a time from bit
// masks (SSE2) or byte by byte from a table; a run that holds a non-ASCII character goes
// through the character properties and the case mapping of case.hpp. Pure function of its
// text, safe from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brenvik::text {

namespace detail {
// The class of a byte at the start of a character: a separating ASCII byte, an ASCII
// lower-case letter or digit, an ASCII capital, or a byte of a non-ASCII sequence.
enum ByteClass : std::uint8_t { kSep = 0, kLowerOrDigit = 1, kUpper = 2, kNonAscii = 3 };
inline constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) t[c] = kNonAscii;
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) t[c] = kLowerOrDigit;
    else if (c >= 'A' && c <= 'Z') t[c] = kUpper;
  }
  return t;
}();

// The word state between the inline ASCII loop and the out-of-line rest.
struct WordCursor {
  std::string_view text;
  std::string buf;  // the lower-cased word when it differs from the text
  // The lower-cased form of the ASCII letters and digits [begin, end).
  std::string_view lower_ascii(std::size_t begin, std::size_t end) {
    buf.resize(end - begin);
    for (std::size_t k = begin; k < end; ++k) {
      const auto c = static_cast<unsigned char>(text[k]);
      buf[k - begin] = static_cast<char>(kByteClass[c] == kUpper ? c | 0x20 : c);
    }
    return buf;
  }
  // A word (or separator) at `start` reaches a non-ASCII byte at `at`; [start, at) is ASCII
  // letters and digits, with a capital when `upper`. Sets `word` (empty when the non-ASCII
  // characters only separate and no word was open) and returns where scanning goes on.
  std::size_t mixed(std::size_t start, std::size_t at, bool upper, std::string_view& word);
};

// The first byte at or after `i` that is not an ASCII letter or digit, or n; `upper` is set
// when a capital was passed.
inline std::size_t scan_ascii_word(const unsigned char* p, std::size_t n, std::size_t i, bool& upper) noexcept {
  std::uint8_t k;
  while (i < n && ((k = kByteClass[p[i]]) == kLowerOrDigit || k == kUpper)) {
    upper |= k == kUpper;
    ++i;
  }
  return i;
}

#if defined(__SSE2__)
// Bit masks over 32 bytes: ASCII letters and digits, ASCII capitals, non-ASCII bytes.
struct Block32 {
  std::uint32_t word, upper, non_ascii;
};
inline Block32 classify32(const unsigned char* q) noexcept {
  auto masks = [](const unsigned char* at, std::uint32_t& word, std::uint32_t& upper, std::uint32_t& non_ascii) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // Signed compares: non-ASCII bytes are negative and fall outside every range.
    const __m128i folded = _mm_or_si128(c, _mm_set1_epi8(0x20));  // A-Z onto a-z, nothing else onto them
    const __m128i letter =
        _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
    const __m128i up = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('Z' + 1)));
    word = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(letter, digit)));
    upper = static_cast<std::uint32_t>(_mm_movemask_epi8(up));
    non_ascii = static_cast<std::uint32_t>(_mm_movemask_epi8(c));
  };
  Block32 lo, hi;
  masks(q, lo.word, lo.upper, lo.non_ascii);
  masks(q + 16, hi.word, hi.upper, hi.non_ascii);
  return {lo.word | (hi.word << 16), lo.upper | (hi.upper << 16), lo.non_ascii | (hi.non_ascii << 16)};
}
#endif
}  // namespace detail

// Calls `sink(std::string_view word)` for every word of `text` in order, repeats kept. The
// view is valid only during the call.
template <class Sink>
void for_each_word(std::string_view text, Sink&& sink) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  detail::WordCursor cursor{text, {}};
  std::string_view word;
  std::size_t i = 0;
  // Emits the ASCII word [start, end) or hands a non-ASCII continuation to the slow path; the
  // position to go on from.
  auto emit = [&](std::size_t start, std::size_t end, bool upper, bool non_ascii_after) -> std::size_t {
    if (non_ascii_after) {
      const std::size_t next = cursor.mixed(start, end, upper, word);
      if (!word.empty()) sink(word);
      return next;
    }
    sink(upper ? cursor.lower_ascii(start, end) : text.substr(start, end - start));
    return end;
  };
#if defined(__SSE2__)
  // 32 bytes classified at once. The words that lie wholly in the ASCII part of the window
  // are its runs of word bits: run starts and run ends are two bit masks walked side by side,
  // with no shift by a variable amount. `i` is always at a word boundary.
  while (i + 32 <= n) {
    const detail::Block32 b = detail::classify32(p + i);
    const int ascii = b.non_ascii != 0 ? __builtin_ctz(b.non_ascii) : 32;
    const std::uint32_t region = ascii == 32 ? ~0u : (1u << ascii) - 1;
    const std::uint32_t w = b.word & region;
    std::uint32_t starts = w & ~(w << 1);
    // A run is whole when the byte after it is in the region (so a separator).
    std::uint32_t ends = w & ~(w >> 1) & (region >> 1);
    while (ends != 0) {
      const std::uint32_t start_bit = starts & (0u - starts);
      const std::uint32_t end_bit = ends & (0u - ends);
      const auto s = static_cast<std::size_t>(__builtin_ctz(start_bit));
      const auto e = static_cast<std::size_t>(__builtin_ctz(end_bit)) + 1;
      const bool upper = (b.upper & ((end_bit << 1) - start_bit)) != 0;
      sink(upper ? cursor.lower_ascii(i + s, i + e) : text.substr(i + s, e - s));
      starts ^= start_bit;
      ends ^= end_bit;
    }
    const std::size_t next = i + static_cast<std::size_t>(starts != 0 ? __builtin_ctz(starts) : ascii);
    if (next != i) {
      i = next;
      continue;
    }
    // A word longer than the window, or a non-ASCII byte right here: one step the long way.
    const std::size_t start = i;
    bool upper = false;
    if (detail::kByteClass[p[i]] != detail::kNonAscii) i = detail::scan_ascii_word(p, n, i, upper);
    i = emit(start, i, upper, i < n && p[i] >= 0x80);
  }
#endif
  while (i < n) {
    while (i < n && detail::kByteClass[p[i]] == detail::kSep) ++i;
    if (i == n) break;
    const std::size_t start = i;
    bool upper = false;
    if (detail::kByteClass[p[i]] != detail::kNonAscii) i = detail::scan_ascii_word(p, n, i, upper);
    i = emit(start, i, upper, i < n && p[i] >= 0x80);
  }
}

}  // namespace brenvik::text
