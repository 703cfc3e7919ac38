// documentSplitter by characters and the sentence splitter against the direct reading of their
// rules (every character's offset, then windows over them; a buffer cut at each terminator),
// on random texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brenvik/components/splitters.hpp"
#include "brenvik/json/writer.hpp"
#include "brenvik/text/unicode.hpp"
#include "run_component.hpp"

namespace brenvik::components {
namespace {

using testing::split_sentences;

// documentSplitter's parameters for windows of `size` characters overlapping by `overlap`.
json::Object char_params(std::uint64_t size, std::uint64_t overlap) {
  json::Object params;
  params.emplace("from", "t");
  params.emplace("into", "o");
  params.emplace("by", "chars");
  params.emplace("size", size);
  params.emplace("overlap", overlap);
  return params;
}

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
    const json::Object params = char_params(size, overlap);
    json::Object channels;
    channels.emplace("t", text);
    json::Object want;
    want.emplace("o", reference_char_windows(text, size, size - overlap));
    ASSERT_EQ(testing::run("documentSplitter", json::write(json::Value(params)), json::write(json::Value(channels))),
              json::write(json::Value(want)))
        << size << " " << overlap << " " << text;
  }
}

// Texts long enough for small windows to share their equal pieces: many repeats, many more
// distinct pieces than the table has slots, pieces that differ only in a trailing NUL; and
// windows of a large alphabet that seldom repeat, so that the sharing stops part way.
TEST(DocumentSplitterReference, SmallWindowsOnLongText) {
  const std::vector<std::string> pieces = {"a", "b", "c", "d", "e", "f", "g", "h", " ", std::string(1, '\0'), "\xc3\xa9",
                                           "\xe2\x82\xac", "\xf0\x9f\x98\x80", "."};
  std::mt19937 rng(5);
  std::string mixed;
  while (mixed.size() < 100 * 1024) mixed += pieces[rng() % pieces.size()];
  std::string cjk;
  while (cjk.size() < 600 * 1024) text::append_utf8(cjk, 0x4E00 + rng() % 20000);
  struct Case {
    const std::string* text;
    std::uint64_t size, overlap;
  } cases[] = {{&mixed, 1, 0}, {&mixed, 2, 0}, {&mixed, 2, 1}, {&mixed, 3, 1}, {&mixed, 4, 0},
               {&mixed, 5, 3}, {&mixed, 8, 2}, {&mixed, 16, 15}, {&mixed, 17, 0}, {&cjk, 2, 1}};
  for (const auto& [text_of, size, overlap] : cases) {
    const std::string& text = *text_of;
    json::Object channels;
    channels.emplace("t", text);
    const std::string channels_text = json::write(json::Value(channels));
    const json::Object params = char_params(size, overlap);
    json::Object want;
    want.emplace("o", reference_char_windows(text, size, size - overlap));
    ASSERT_EQ(testing::run("documentSplitter", json::write(json::Value(params)), channels_text), json::write(json::Value(want)))
        << size << " " << overlap;
  }
}

// Sentences as the definition walks them: a buffer of characters, trimmed and kept at each
// terminator and at the end.
std::vector<std::string> reference_sentences(const std::string& s) {
  std::vector<std::string> out;
  std::string buf;
  auto flush = [&] {
    std::string_view t = text::trim(buf);
    if (!t.empty()) out.emplace_back(t);
    buf.clear();
  };
  for (char c : s) {
    buf.push_back(c);
    if (c == '.' || c == '!' || c == '?') flush();
  }
  flush();
  return out;
}

TEST(DocumentSplitterReference, SentencesOnRandomText) {
  const std::vector<std::string> pieces = {"Word", " ", ".", "!", "?", "\n", "\xc2\xa0", "\xe2\x80\xa6", "abc def", "3.14"};
  std::mt19937 rng(9);
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    for (int k = static_cast<int>(rng() % 40); k > 0; --k) text += pieces[rng() % pieces.size()];
    ASSERT_EQ(split_sentences(text), reference_sentences(text)) << text;
  }
}

}  // namespace
}  // namespace brenvik::components
