/*
 * Turns a byte stream, given in any number of pieces, into UTF-8 text, replacing each invalid
 * sequence with a fixed replacement. A sequence split across calls is held in the decoder's
 * pending bytes and finished at the start of the next decode() call. finish() must be called once
 * at the end to flush that held tail. utf8_lossy runs the whole cycle over one buffer.
 */
#include "brenvik/http/utf8_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "brenvik/text/unicode.hpp"

namespace brenvik::http {

namespace {

// Appended once for each invalid sequence, and once for a tail still unfinished at finish().
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A byte with its top bit set is non-ASCII; memcpy reads the eight bytes without an aligned load.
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
    // Four new bytes are enough to finish any held sequence.
    std::size_t take = std::min<std::size_t>(n, 4);
    std::memcpy(buf + pending_len_, p, take);
    const text::Utf8Sequence seq = text::classify_utf8(buf, pending_len_ + take);
    const std::size_t len = seq.length;
    switch (seq.step) {
      case text::Utf8Step::Incomplete:
        std::memcpy(pending_ + pending_len_, p, n);  // n < 4 - pending_len_ here
        pending_len_ += static_cast<unsigned>(n);
        return;
      case text::Utf8Step::Char:
        out.append(reinterpret_cast<const char*>(buf), len);
        break;
      case text::Utf8Step::Invalid:
        out.append(kReplacement);
        break;
    }
    // Bytes of the input taken by the finished sequence (an invalid one may end inside pending).
    i = len > pending_len_ ? len - pending_len_ : 0;
    pending_len_ = 0;
  }
  // Valid bytes are copied lazily as one run, only when a bad or unfinished sequence interrupts or
  // the input ends.
  std::size_t run = i;  // start of the valid run not yet copied
  while (i < n) {
    while (i + 8 <= n && all_ascii8(p + i)) i += 8;
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const text::Utf8Sequence seq = text::classify_utf8(p + i, n - i);
    const std::size_t len = seq.length;
    if (seq.step == text::Utf8Step::Char) {
      i += len;
      continue;
    }
    // Flush the valid run before the replacement or the held tail.
    out.append(bytes.data() + run, i - run);
    if (seq.step == text::Utf8Step::Incomplete) {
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
  // A sequence cut off by the end of the stream becomes one replacement.
  if (pending_len_ > 0) out.append(kReplacement);
  pending_len_ = 0;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Valid input comes out the same size as it went in.
  out.reserve(bytes.size());
  Utf8StreamDecoder d;
  d.decode(bytes, out);
  d.finish(out);
  return out;
}

}  // namespace brenvik::http
