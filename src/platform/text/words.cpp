#include "brenvik/text/words.hpp"

#include "brenvik/text/case.hpp"
#include "brenvik/text/unicode.hpp"

namespace brenvik::text::detail {
namespace {

bool is_word_char(char32_t cp) noexcept { return cp != kReplacement && is_alphanumeric(cp); }

}  // namespace

std::size_t WordCursor::mixed(std::size_t start, std::size_t at, bool upper, std::string_view& word) {
  const std::size_t n = text.size();
  std::size_t i = at;
  word = {};
  if (start == at) {
    // No word open: a separating non-ASCII character is passed over, and the caller goes on.
    std::size_t after = i;
    if (!is_word_char(decode_utf8(text, after))) return after;
  }
  // The word runs on from `i` (a non-ASCII byte) until a separating character.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  bool non_ascii = false;
  std::size_t end = n, next = n;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (kByteClass[c] == kSep) {
        end = next = i;
        break;
      }
      upper |= kByteClass[c] == kUpper;
      ++i;
      continue;
    }
    std::size_t after = i;
    if (!is_word_char(decode_utf8(text, after))) {
      end = i;
      next = after;
      break;
    }
    non_ascii = true;
    i = after;
  }
  if (non_ascii) {
    to_lower_into(text.substr(start, end - start), buf);
    word = buf;
  } else {
    word = upper ? lower_ascii(start, end) : text.substr(start, end - start);
  }
  return next;
}

}  // namespace brenvik::text::detail
