#include "brenvik/http/utf8_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace brenvik::http {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

enum class Step { Char, Invalid, Incomplete };

// Looks at the sequence starting at p[0]. Char: a whole character of `len` bytes. Invalid: `len`
// bytes (at least one) form a maximal invalid subpart. Incomplete: the `avail` bytes are a valid
// start of a character that needs more.
Step classify(const unsigned char* p, std::size_t avail, std::size_t& len) {
  unsigned char b = p[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b < 0x80) {
    len = 1;
    return Step::Char;
  } else if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    len = 1;
    return Step::Invalid;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= avail) {
      len = avail;
      return Step::Incomplete;
    }
    unsigned char c = p[i];
    bool ok = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) {
      len = i;
      return Step::Invalid;
    }
  }
  len = need;
  return Step::Char;
}

bool all_ascii8(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return (w & 0x8080808080808080ull) == 0;
}

}  // namespace

void Utf8StreamDecoder::decode(std::string_view bytes, std::string& out) {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  if (pending_len_ > 0) {
    unsigned char buf[8];
    std::memcpy(buf, pending_, pending_len_);
    std::size_t take = std::min<std::size_t>(n, 4);
    std::memcpy(buf + pending_len_, p, take);
    std::size_t len = 0;
    switch (classify(buf, pending_len_ + take, len)) {
      case Step::Incomplete:
        std::memcpy(pending_ + pending_len_, p, n);  // n < 4 - pending_len_ here
        pending_len_ += static_cast<unsigned>(n);
        return;
      case Step::Char:
        out.append(reinterpret_cast<const char*>(buf), len);
        break;
      case Step::Invalid:
        out.append(kReplacement);
        break;
    }
    // Bytes of the input taken by the finished sequence (an invalid one may end inside pending).
    i = len > pending_len_ ? len - pending_len_ : 0;
    pending_len_ = 0;
  }
  std::size_t run = i;  // start of the valid run not yet copied
  while (i < n) {
    while (i + 8 <= n && all_ascii8(p + i)) i += 8;
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    Step s = classify(p + i, n - i, len);
    if (s == Step::Char) {
      i += len;
      continue;
    }
    out.append(bytes.data() + run, i - run);
    if (s == Step::Incomplete) {
      std::memcpy(pending_, p + i, len);
      pending_len_ = static_cast<unsigned>(len);
      return;
    }
    out.append(kReplacement);
    i += len;
    run = i;
  }
  out.append(bytes.data() + run, n - run);
}

void Utf8StreamDecoder::finish(std::string& out) {
  if (pending_len_ > 0) out.append(kReplacement);
  pending_len_ = 0;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  Utf8StreamDecoder d;
  d.decode(bytes, out);
  d.finish(out);
  return out;
}

}  // namespace brenvik::http
