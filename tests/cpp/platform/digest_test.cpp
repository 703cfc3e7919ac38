/*
 * Checks sha256_hex against fixed digests (the empty input, a million-byte input and embedded NUL
 * bytes among them), and checks how append_hex formats bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "brenvik/digest/sha256.hpp"

namespace brenvik::digest {
namespace {

// Each digest is compared as lowercase hex; a failure trace shows the first 16 input characters.
TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Embedded NUL bytes are data, not terminators.
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 16));
    EXPECT_EQ(sha256_hex(c.input), c.hex);
  }
}

TEST(Sha256, HexIsLowercaseHighNibbleFirst) {
  // append_hex appends to whatever `out` already holds, two lowercase digits per byte with the
  // high nibble first: 0x0f gives "0f" and 0xa0 gives "a0".
  std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa0, 0xff};
  std::string out = "x";
  append_hex(bytes, out);
  EXPECT_EQ(out, "x000fa0ff");
}

}  // namespace
}  // namespace brenvik::digest
