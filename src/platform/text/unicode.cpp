#include "brenvik/text/unicode.hpp"

#include <cstring>

namespace brenvik::text {

char32_t decode_utf8(std::string_view s, std::size_t& i) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  if (p[0] < 0x80) {
    ++i;
    return p[0];
  }
  const std::size_t len = utf8_char_length(p, s.size() - i);
  if (len == 0) {
    ++i;
    return kReplacement;
  }
  i += len;
  return utf8_code_point(p, len);
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  char b[4];
  std::size_t n;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return;
  } else if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | (cp >> 6));
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(b, n);
}

LinePosition line_position(std::string_view text, std::size_t offset) noexcept {
  LinePosition pos{1, offset};
  const char* p = text.data();
  const char* end = p + offset;
  const char* line_start = p;
  while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
    p = static_cast<const char*>(nl) + 1;
    line_start = p;
    ++pos.line;
  }
  pos.bytes_into_line = static_cast<std::size_t>(end - line_start);
  return pos;
}

std::uint64_t advance_chars(std::string_view s, std::size_t& i, std::uint64_t m) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::uint64_t passed = 0;
  while (passed < m && i < n) {
    // Eight ASCII bytes at a time while at least eight characters remain to pass.
    if (m - passed >= 8 && n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        passed += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
    } else {
      decode_utf8(s, i);
    }
    ++passed;
  }
  return passed;
}

bool is_valid_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_char_length(p + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string_view trim_start(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    if (!is_white_space(decode_utf8(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) noexcept {
  // Walk back over whole code points: find each one's first byte, decode, test.
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    char32_t cp = decode_utf8(s, i);
    if (i != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) noexcept { return trim_end(trim_start(s)); }

}  // namespace brenvik::text
