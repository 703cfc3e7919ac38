// documentSplitter by characters against the direct reading of its rule (every character's
// offset, then windows over them), on random texts of one- to four-byte characters.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brenvik/json/writer.hpp"
#include "brenvik/text/unicode.hpp"
#include "run_component.hpp"

namespace brenvik::components {
namespace {

json::Value reference_char_windows(const std::string& text, std::uint64_t w, std::uint64_t s) {
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < text.size();) {
    offsets.push_back(i);
    text::decode_utf8(text, i);
  }
  const std::size_t n = offsets.size();
  offsets.push_back(text.size());
  json::Array pieces;
  for (std::size_t start = 0; start < n; start += s) {
    const std::size_t end = w >= n - start ? n : start + w;
    pieces.emplace_back(text.substr(offsets[start], offsets[end] - offsets[start]));
    if (end == n) break;
  }
  return json::Value(std::move(pieces));
}

TEST(DocumentSplitterReference, CharacterWindowsOnRandomText) {
  const std::vector<std::string> pieces = {"a", "bcdefghij", " ", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "."};
  std::mt19937 rng(3);
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    for (int k = static_cast<int>(rng() % 30); k > 0; --k) text += pieces[rng() % pieces.size()];
    const std::uint64_t size = 1 + rng() % 20;
    const std::uint64_t overlap = rng() % size;
    json::Object params;
    params.emplace("from", "t");
    params.emplace("into", "o");
    params.emplace("by", "chars");
    params.emplace("size", size);
    params.emplace("overlap", overlap);
    json::Object channels;
    channels.emplace("t", text);
    json::Object want;
    want.emplace("o", reference_char_windows(text, size, size - overlap));
    ASSERT_EQ(testing::run("documentSplitter", json::write(json::Value(params)), json::write(json::Value(channels))),
              json::write(json::Value(want)))
        << size << " " << overlap << " " << text;
  }
}

}  // namespace
}  // namespace brenvik::components
