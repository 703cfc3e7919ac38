/*
 * Computes SHA-256 through libcrypto's one-shot EVP_Digest and formats digests as lowercase hex;
 * sha256_hex chains the two.
 */
#include "brenvik/digest/sha256.hpp"

#include <openssl/evp.h>

#include "brenvik/platform/panic.hpp"

namespace brenvik::digest {

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest out{};
  unsigned int length = 0;
  // Panics both on a failed call and on a reported length other than 32, so a returned digest is
  // always fully written.
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != out.size()) {
    panic("SHA-256 digest could not be computed");
  }
  return out;
}

void append_hex(std::span<const std::uint8_t> bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high nibble indexes first, then the low one: byte 0xa5 becomes "a5".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
}

std::string sha256_hex(std::string_view bytes) {
  const Sha256Digest d = sha256(bytes);
  std::string out;
  append_hex(d, out);
  return out;
}

}  // namespace brenvik::digest
