/*
 * Tests cover the shared text helpers: turning a JSON value into text, channel lookup with a
 * fallback, tokenising, Unicode case mapping, dotted-path lookup into JSON, and the current time
 * as millisecond text. Each test is a table of inputs and expected outputs, compared exactly.
 */
#include <gtest/gtest.h>

#include "brenvik/components/helpers.hpp"
#include "brenvik/text/case.hpp"
#include "run_component.hpp"

namespace brenvik::components {
namespace {

using testing::json_of;
using testing::tokenize;

// Strings are returned untrimmed and numbers keep their written form ("5.0"). A string reasoning
// yields the trimmed text after the last lowercase "final:", or the whole trimmed reasoning,
// Unicode spaces included. A non-null structuredOutput wins and is written with sorted keys; any
// other object is written as JSON.
TEST(Helpers, ValueAsText) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", ""},
      {R"(" a ")", " a "},
      {"5", "5"},
      {"5.0", "5.0"},
      {"true", "true"},
      {R"([1,"x"])", R"([1,"x"])"},
      {R"({"reasoning":"Let me think. final: Paris "})", "Paris"},
      {R"({"reasoning":"final: a\nfinal: b"})", "b"},
      {R"({"reasoning":"  no marker here\u3000"})", "no marker here"},
      {R"({"reasoning":"Final: x"})", "Final: x"},
      {R"({"reasoning":"final: x","structuredOutput":{"b":1,"a":2}})", R"({"a":2,"b":1})"},
      {R"({"reasoning":"final: x","structuredOutput":"  y "})", "  y "},
      {R"({"reasoning":"final: x","structuredOutput":null})", "x"},
      {R"({"reasoning":7})", R"({"reasoning":7})"},
      {R"({"answer":"a"})", R"({"answer":"a"})"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value_as_text(json_of(value)), text) << value;
}

TEST(Helpers, ChannelTextOrFallsBackOnMissingOrEmpty) {
  runtime::Channels channels = json_of(R"({"q":"What is BM25?","e":"","n":null})").as_object();
  EXPECT_EQ(channel_text_or(channels, "q"), "What is BM25?");
  // An empty, null or missing channel falls back to the channel's own name.
  for (const char* name : {"e", "n", "missing"}) EXPECT_EQ(channel_text_or(channels, name), name);
}

TEST(Helpers, Tokenize) {
  using Tokens = std::vector<std::string>;
  // Tokens are lowercased runs of letters and digits; underscore, apostrophe and the decimal point
  // split them, and an unbroken CJK run stays one token.
  const std::pair<const char*, Tokens> cases[] = {
      {"Hello, WORLD! 42x_y", {"hello", "world", "42x", "y"}},
      {"3.14", {"3", "14"}},
      {"don't", {"don", "t"}},
      {"日本語テキスト", {"日本語テキスト"}},
      {"", {}},
      {"!!!", {}},
      {"İ ΟΔΟΣ ½Ⅻ", {"i\u0307", "οδος", "½ⅻ"}},  // full mapping, final sigma, No and Nl
  };
  for (const auto& [text, tokens] : cases) EXPECT_EQ(tokenize(text), tokens) << text;
}

TEST(Helpers, CaseMapping) {
  // Mapping is full rather than one character to one, so ß becomes SS, and a word-final sigma
  // lowercases to ς.
  EXPECT_EQ(text::to_upper("straße"), "STRASSE");
  EXPECT_EQ(text::to_lower("ΣΑΣ"), "σας");
  EXPECT_TRUE(text::is_alphabetic(U'é'));
  EXPECT_FALSE(text::is_alphanumeric(U'_'));
  EXPECT_TRUE(text::is_numeric(U'٣'));
}

TEST(Helpers, ResolveDottedPath) {
  // Segments are split on dots, so empty segments are empty keys and "doc.." reaches 1; array
  // indices are not followed; a null value is found rather than missing.
  const json::Value root = json_of(R"({"doc":{"meta":{"lang":"en","n":null},"":{"":1}},"items":[1]})");
  const std::pair<const char*, const char*> cases[] = {
      {"doc.meta.lang", R"("en")"}, {"doc.meta.n", "null"}, {"doc..", "1"},
      {"items.0", "missing"},       {"doc.meta.x", "missing"}, {"", "missing"},
  };
  for (const auto& [path, expected] : cases) {
    const json::Value* v = resolve_dotted_path(root, path);
    EXPECT_EQ(v != nullptr ? json::write(*v) : std::string("missing"), expected) << path;
  }
}

TEST(Helpers, NowMillisIsPlainDecimal) {
  const std::string now = now_millis_text();
  // The text has only digits, with no sign, point or exponent, and at least 13 of them.
  EXPECT_GE(now.size(), 13u);
  EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
}  // namespace brenvik::components
