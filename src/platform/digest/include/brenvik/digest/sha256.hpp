#pragma once
// SHA-256 digests (FIPS 180-4) over bytes, through OpenSSL's libcrypto.
//
// Pure functions of their input, safe from any thread. A libcrypto failure (which only an
// exhausted allocator can cause) is treated as impossible and panics.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brenvik::digest {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The 32 digest bytes of `bytes`.
Sha256Digest sha256(std::string_view bytes);

// The digest of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Appends two lowercase hexadecimal digits per byte to `out`, high digit first, in order.
void append_hex(std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace brenvik::digest
