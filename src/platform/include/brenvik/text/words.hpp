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
    while (i < n && detail::kByteClass[p[i]] == detail::kSep) ++i;
    if (i == n) {
      pos_ = n;
      return false;
    }
    const std::size_t start = i;
    bool upper = false;
    std::uint8_t k = detail::kSep;
    while (i < n && (k = detail::kByteClass[p[i]]) != detail::kSep) {
      if (k == detail::kNonAscii) return next_mixed(word, start, i, upper);
      upper |= k == detail::kUpper;
      ++i;
    }
    pos_ = i;
    word = upper ? lower_ascii(start, i) : text_.substr(start, i - start);
    return true;
  }

 private:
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
