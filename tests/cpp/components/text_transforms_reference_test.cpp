// htmlToText and textCleaner against the direct reading of their rules (a tag flag walked byte
// by byte, four replace-all passes, whitespace split and joined), on random markup.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "brenvik/json/writer.hpp"
#include "brenvik/text/case.hpp"
#include "brenvik/text/unicode.hpp"
#include "run_component.hpp"

namespace brenvik::components {
namespace {

// Each '<' opens a tag, and each '>' closes one and is itself dropped, even outside a tag. An
// unclosed tag drops the rest of the text.
std::string reference_strip(std::string_view s) {
  std::string out;
  bool in_tag = false;
  for (char c : s) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) out.push_back(c);
  }
  return out;
}

// Replaces left to right without overlap, resuming after each hit in the input, so replaced text
// is never scanned again.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out.append(to);
  }
  return out + s.substr(pos);
}

std::string reference_html(std::string_view s) {
  std::string html = reference_strip(s);
  // "&amp;" goes last, so "&amp;lt;" ends as "&lt;" rather than "<": each entity is decoded once.
  for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) html = replace_all(html, from, to);
  return html;
}

// Follows textCleaner with every flag on: strip tags, lower-case, then split on Unicode
// White_Space, join with single spaces and trim.
std::string reference_clean(std::string s) {
  s = text::to_lower(reference_strip(s));
  // Split at White_Space, drop empty pieces, join with one space; then trim.
  std::string out, piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out += piece;
    piece.clear();
  };
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    // decode_utf8 advances i past one encoded character, so each piece keeps whole multibyte
    // characters.
    if (text::is_white_space(text::decode_utf8(s, i))) flush();
    else piece.append(s, start, i - start);
  }
  flush();
  return std::string(text::trim(out));
}

TEST(TextTransformsReference, HtmlToTextAndCleanerOnRandomMarkup) {
  // The pieces include bare and partial entities, stray '<' and '>', a tag with a quoted
  // attribute, a no-break space and upper-case non-ASCII letters. Random joins therefore form
  // entities and tags across piece boundaries.
  const std::vector<std::string> pieces = {"<", ">", "&", "lt;", "gt;", "amp;", "quot;", "&lt;", "&amp;", "b",
                                           "ABC", " ", "\t\n", "\xc2\xa0", "\xc3\x84", "\xce\xa3", "<p class=\"x\">", "x"};
  // The fixed seed makes a failing text reproducible. ASSERT stops at the first mismatch and
  // prints that text.
  std::mt19937 rng(23);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int k = static_cast<int>(rng() % 40); k > 0; --k) text += pieces[rng() % pieces.size()];
    json::Object channels;
    channels.emplace("t", text);
    const std::string channels_text = json::write(json::Value(channels));

    json::Object want_html;
    want_html.emplace("o", reference_html(text));
    ASSERT_EQ(testing::run("htmlToText", R"({"from":"t","into":"o"})", channels_text), json::write(json::Value(want_html))) << text;

    json::Object want_clean;
    want_clean.emplace("o", reference_clean(text));
    ASSERT_EQ(testing::run("textCleaner", R"({"from":"t","into":"o","stripHtml":true,"lowercase":true,"collapseWhitespace":true,"trim":true})",
                           channels_text),
              json::write(json::Value(want_clean)))
        << text;
  }
}

// Long pages, dense in entities and in their pieces split by tags, so that the text is
// decoded in several slices and entities fall across the slices' ends.
TEST(TextTransformsReference, HtmlToTextOnLongPages) {
  // The pieces are entity fragments, so whole entities form only where fragments meet.
  const std::vector<std::string> pieces = {"&", "&l", "&lt", "&lt;", "t;", "&q", "&quo", "uot;", "ot;", "&am",
                                           "&amp;", "mp;", "&g", "gt;", "<i>", "</i>", ">", "x", "yz ", "\xc3\xa9"};
  std::mt19937 rng(41);
  for (int round = 0; round < 12; ++round) {
    std::string text;
    // Each page runs from 40,000 to just under 160,000 bytes.
    const std::size_t size = 40'000 + rng() % 120'000;
    while (text.size() < size) text += pieces[rng() % pieces.size()];
    json::Object channels;
    channels.emplace("t", text);
    json::Object want;
    want.emplace("o", reference_html(text));
    ASSERT_EQ(testing::run("htmlToText", R"({"from":"t","into":"o"})", json::write(json::Value(channels))),
              json::write(json::Value(want)))
        << "round " << round;
  }
}

}  // namespace
}  // namespace brenvik::components
