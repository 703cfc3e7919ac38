#pragma once
// Word scanning: the maximal runs of alphanumeric characters (Alphabetic, or general category
// Nd, Nl, No) of a UTF-8 text, each lower-cased by the full Unicode mapping of the whole run
// (Final_Sigma included). Malformed bytes separate words.
//
// A WordScanner walks its text once and hands out one word at a time as a view; it allocates
// nothing per word. A run of ASCII letters and digits is handled byte by byte from a table; a
// run that holds a non-ASCII character goes through the character properties and the case
// mapping of case.hpp. A scanner is used by one thread; the text must outlive it.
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

#if defined(__SSE2__)
// Bit masks over 16 bytes: ASCII letters and digits, ASCII capitals, non-ASCII bytes.
struct Block16 {
  std::uint32_t word, upper, non_ascii;
};
inline Block16 classify16(const unsigned char* q) noexcept {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  // Signed compares: non-ASCII bytes are negative and fall outside every range.
  const __m128i folded = _mm_or_si128(c, _mm_set1_epi8(0x20));  // A-Z onto a-z, nothing else onto them
  const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
  const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('Z' + 1)));
  return {static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(letter, digit))),
          static_cast<std::uint32_t>(_mm_movemask_epi8(upper)), static_cast<std::uint32_t>(_mm_movemask_epi8(c))};
}
#endif
}  // namespace detail

class WordScanner {
 public:
  explicit WordScanner(std::string_view text) noexcept : text_(text) {}

  // Sets `word` to the next word and returns true, or returns false at the end of the text.
  // The view points into the text or into the scanner and stays valid until the next call.
  bool next(std::string_view& word) {
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t n = text_.size();
    std::size_t i = pos_;
#if defined(__SSE2__)
    // Sixteen bytes at a time; a short word is found, start and end, in one block.
    for (; i + 16 <= n; i += 16) {
      const detail::Block16 b = detail::classify16(p + i);
      const std::uint32_t first = b.word | b.non_ascii;
      if (first == 0) continue;
      const int s = __builtin_ctz(first);
      const std::size_t start = i + static_cast<std::size_t>(s);
      if ((b.non_ascii >> s) & 1u) return next_mixed(word, start, start, false);
      bool upper;
      std::size_t end;
      if (const std::uint32_t stop = ~b.word & (0xFFFFu << s) & 0xFFFFu) {
        const int e = __builtin_ctz(stop);
        upper = (b.upper & ((1u << e) - (1u << s))) != 0;
        end = i + static_cast<std::size_t>(e);
      } else {
        upper = (b.upper >> s) != 0;
        end = scan_ascii_word(p, n, i + 16, upper);
      }
      return finish_ascii(word, start, end, upper);
    }
#endif
    while (i < n && detail::kByteClass[p[i]] == detail::kSep) ++i;
    if (i == n) {
      pos_ = n;
      return false;
    }
    bool upper = false;
    const std::size_t end = scan_ascii_word(p, n, i, upper);
    return finish_ascii(word, i, end, upper);
  }

 private:
  // [start, end) is ASCII letters and digits: the word, unless a non-ASCII character of a
  // word follows.
  bool finish_ascii(std::string_view& word, std::size_t start, std::size_t end, bool upper) {
    if (end < text_.size() && static_cast<unsigned char>(text_[end]) >= 0x80) return next_mixed(word, start, end, upper);
    pos_ = end;
    word = upper ? lower_ascii(start, end) : text_.substr(start, end - start);
    return true;
  }

  // The first byte at or after `i` that is not an ASCII letter or digit, or n; `upper` is set
  // when a capital was passed.
  static std::size_t scan_ascii_word(const unsigned char* p, std::size_t n, std::size_t i, bool& upper) noexcept {
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
      const detail::Block16 b = detail::classify16(p + i);
      if (const std::uint32_t stop = ~b.word & 0xFFFFu) {
        const int e = __builtin_ctz(stop);
        upper |= (b.upper & ((1u << e) - 1)) != 0;
        return i + static_cast<std::size_t>(e);
      }
      upper |= b.upper != 0;
    }
#endif
    std::uint8_t k;
    while (i < n && ((k = detail::kByteClass[p[i]]) == detail::kLowerOrDigit || k == detail::kUpper)) {
      upper |= k == detail::kUpper;
      ++i;
    }
    return i;
  }

  // The word (or separator) at `start` reaches a non-ASCII byte at `at`; [start, at) is ASCII
  // letters and digits, with a capital when `upper`.
  bool next_mixed(std::string_view& word, std::size_t start, std::size_t at, bool upper);
  std::string_view lower_ascii(std::size_t begin, std::size_t end);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string buf_;  // the lower-cased word when it differs from the text
};

// Calls `sink(std::string_view word)` for every word of `text` in order, repeats kept.
template <class Sink>
void for_each_word(std::string_view text, Sink&& sink) {
  WordScanner scanner(text);
  std::string_view word;
  while (scanner.next(word)) sink(word);
}

}  // namespace brenvik::text
