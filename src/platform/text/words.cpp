#include "brenvik/text/words.hpp"

#include "brenvik/text/case.hpp"
#include "brenvik/text/unicode.hpp"

namespace brenvik::text {
namespace {

bool is_word_char(char32_t cp) noexcept { return cp != kReplacement && is_alphanumeric(cp); }

}  // namespace

std::string_view WordScanner::lower_ascii(std::size_t begin, std::size_t end) {
  buf_.resize(end - begin);
  for (std::size_t k = begin; k < end; ++k) {
    const char c = text_[k];
    buf_[k - begin] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  return buf_;
}

bool WordScanner::next_mixed(std::string_view& word, std::size_t start, std::size_t at, bool upper) {
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  std::size_t i = at;
  if (start == at) {
    // No word yet: pass over separating characters until one of the word starts.
    while (true) {
      std::size_t after = i;
      if (is_word_char(decode_utf8(text_, after))) break;
      i = after;
      while (i < n && detail::kByteClass[p[i]] == detail::kSep) ++i;
      if (i == n) {
        pos_ = n;
        return false;
      }
      if (detail::kByteClass[p[i]] != detail::kNonAscii) {
        pos_ = i;
        return next(word);  // an ASCII word starts here; next() does not come back to this loop for it
      }
    }
    start = i;
  }
  // The word runs on from `i` (a non-ASCII byte) until a separating character.
  bool non_ascii = false;
  std::size_t end = n;
  pos_ = n;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (detail::kByteClass[c] == detail::kSep) {
        end = pos_ = i;
        break;
      }
      upper |= detail::kByteClass[c] == detail::kUpper;
      ++i;
      continue;
    }
    std::size_t after = i;
    if (!is_word_char(decode_utf8(text_, after))) {
      end = i;
      pos_ = after;
      break;
    }
    non_ascii = true;
    i = after;
  }
  if (non_ascii) {
    to_lower_into(text_.substr(start, end - start), buf_);
    word = buf_;
  } else {
    word = upper ? lower_ascii(start, end) : text_.substr(start, end - start);
  }
  return true;
}

}  // namespace brenvik::text
