#pragma once
// UTF-8 decoding of a byte stream that arrives in pieces: a character cut by a piece boundary is
// held back until the next piece completes it, and every invalid sequence (also one left
// unfinished at the end) becomes U+FFFD, one per maximal invalid subpart. Not thread-safe.
#include <string>
#include <string_view>

namespace brenvik::http {

class Utf8StreamDecoder {
 public:
  // Appends to `out` the text of `bytes`, holding back an incomplete final character.
  void decode(std::string_view bytes, std::string& out);
  // Ends the stream: appends U+FFFD for a held-back incomplete character.
  void finish(std::string& out);

 private:
  unsigned char pending_[4] = {};
  unsigned pending_len_ = 0;
};

// `bytes` as valid UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace brenvik::http
