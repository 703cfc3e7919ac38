#include "brenvik/text/unicode.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

#if defined(__SSE2__)
unsigned mask_of(__m128i v) noexcept { return static_cast<unsigned>(_mm_movemask_epi8(v)); }

// The set bits of a 16-bit mask, a byte at a time from a table (the baseline x86-64 target has
// no popcount instruction).
constexpr auto kBitsInByte = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned v = 1; v < 256; ++v) t[v] = static_cast<std::uint8_t>(t[v >> 1] + (v & 1));
  return t;
}();
unsigned bits_in(unsigned x) noexcept { return kBitsInByte[x & 0xFFu] + kBitsInByte[(x >> 8) & 0xFFu]; }

// Whether the 16 bytes at `p` (17 readable; `high` marks their bytes above 0x7F) are whole
// well-formed characters, but for perhaps a last one that the block's end cuts off. If so,
// `len` is the bytes before that cut one (16 when none is cut) and `starts` has a bit for each
// byte in `len` where a character starts. Any other block (a stray continuation byte, an
// overlong form, a surrogate, a byte that is never UTF-8) is refused, and the caller steps
// through it as decode_utf8 does.
bool whole_chars(const unsigned char* p, unsigned high, unsigned& len, unsigned& starts) noexcept {
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Bytes as signed values: 0x80..0xBF are -128..-65, 0xC2 is -62, 0xE0 -32, 0xF0 -16, 0xF5 -11.
  auto below = [&](int v) { return mask_of(_mm_cmplt_epi8(b, _mm_set1_epi8(static_cast<char>(v)))); };
  auto above = [&](int v) { return mask_of(_mm_cmpgt_epi8(b, _mm_set1_epi8(static_cast<char>(v)))) & high; };
  const unsigned cont = below(-64);
  const unsigned from_e0 = above(-33);
  unsigned leads, expect;
  if (from_e0 == 0) {
    // Two-byte characters only, as in most European prose.
    if (below(-62) != cont) return false;  // C0, C1
    leads = high & ~cont;
    expect = leads << 1;
  } else {
    const unsigned from_c2 = above(-63), from_f0 = above(-17);
    if (((high & ~cont & ~from_c2) | above(-12)) != 0) return false;  // C0, C1, F5..FF
    const unsigned lead3 = from_e0 & ~from_f0, lead4 = from_f0;
    leads = from_c2;
    expect = (leads << 1) | ((lead3 | lead4) << 2) | (lead4 << 3);
    // After E0, ED, F0 and F4 the second byte has a narrower range; the continuation bytes
    // 0x80..0xBF become 0..63 once their top bit is flipped.
    const __m128i second = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)),
                                         _mm_set1_epi8(static_cast<char>(0x80)));
    auto is = [&](int v) { return _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(v))); };
    auto lt = [&](int v) { return _mm_cmplt_epi8(second, _mm_set1_epi8(static_cast<char>(v))); };
    auto gt = [&](int v) { return _mm_cmpgt_epi8(second, _mm_set1_epi8(static_cast<char>(v))); };
    const __m128i wrong = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(is(0xE0), lt(0x20)), _mm_and_si128(is(0xED), gt(0x1F))),
        _mm_or_si128(_mm_and_si128(is(0xF0), lt(0x10)), _mm_and_si128(is(0xF4), gt(0x0F))));
    if (mask_of(wrong) != 0) return false;
  }
  if ((expect & 0xFFFFu) != cont) return false;
  // A character cut off by the end is the block's last lead byte.
  len = (expect >> 16) != 0 ? 31u - static_cast<unsigned>(__builtin_clz(leads)) : 16u;
  starts = ~cont & ((1u << len) - 1);
  return true;
}
#endif

}  // namespace

std::uint64_t advance_chars(std::string_view s, std::size_t& i, std::uint64_t m) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::uint64_t passed = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: in a block of whole well-formed characters, the characters are
  // the bytes that are no continuation byte, so no character needs decoding.
  // Sixty-four ASCII bytes are tried at once, but after a miss not again for as long, so that
  // text with a non-ASCII letter every few words does not pay for the tries.
  std::size_t wide_from = i;
  while (passed < m && i < n && n - i >= 17) {
    const auto* at = reinterpret_cast<const __m128i*>(p + i);
    if (i >= wide_from && m - passed >= 64 && n - i >= 64) {
      const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                                       _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
      if (mask_of(any) == 0) {
        i += 64;
        passed += 64;
        continue;
      }
      wide_from = i + 64;
    }
    const unsigned high = mask_of(_mm_loadu_si128(at));
    if (high == 0) {
      const std::uint64_t step = std::min<std::uint64_t>(16, m - passed);
      i += step;
      passed += step;
      continue;
    }
    unsigned len = 16, starts = 0;
    if (whole_chars(p + i, high, len, starts)) {
      const unsigned count = bits_in(starts);
      if (m - passed >= count) {
        i += len;
        passed += count;
        continue;
      }
      // The stop is the start of the character after the next m - passed ones.
      for (std::uint64_t left = m - passed; left > 0; --left) starts &= starts - 1;
      i += static_cast<unsigned>(__builtin_ctz(starts));
      return m;
    }
    const std::size_t block_end = i + 16;
    while (passed < m && i < block_end) {
      decode_utf8(s, i);
      ++passed;
    }
  }
#endif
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
