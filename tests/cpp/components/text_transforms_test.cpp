/*
 * Table checks of strip_tags and of the textCleaner, htmlToText and truncator components, run
 * through testing::run on a `t` or `h` channel, together with their build errors.
 */
#include <gtest/gtest.h>

#include "brenvik/components/text_transforms.hpp"
#include "run_component.hpp"

namespace brenvik::components {
namespace {

using testing::run;

// A '>' inside a quoted attribute still ends the tag, so `y"` is kept, and the '>' after it is
// dropped.
TEST(StripTags, DropsTagsAndEveryGreaterThan) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"<b>bold</b> word", "bold word"},
      {"a > b", "a  b"},
      {"keep <unclosed rest", "keep "},
      {"<a title=\"x>y\">t</a>", "y\"t"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_tags(c.in), c.want) << c.in;
}

// A non-string value is written as its text, and a missing channel gives "". collapseWhitespace
// alone also trims the ends and treats U+3000 and U+00A0 as whitespace. trim alone keeps inner
// tabs and newlines. A null flag counts as off.
TEST(TextCleaner, FlagsRunInFixedOrder) {
  struct Case {
    const char* params;
    const char* channels;
    const char* want;
  } cases[] = {
      {R"({"from":"t","into":"o"})", R"({"t":5})", R"({"o":"5"})"},
      {R"({"from":"t","into":"o"})", R"({})", R"({"o":""})"},
      {R"({"from":"t","into":"o","collapseWhitespace":true})", R"({"t":"  a\t\nb  "})", R"({"o":"a b"})"},
      {R"({"from":"t","into":"o","collapseWhitespace":true})", "{\"t\":\"\u3000 \u00a0\"}", R"({"o":""})"},
      {R"({"from":"t","into":"o","trim":true})", "{\"t\":\" \u2003a\\t\\nb \"}", R"({"o":"a\t\nb"})"},
      // Tags go before lower-casing, which is full Unicode (final sigma included).
      {R"({"trim":true,"lowercase":true,"from":"t","into":"o","stripHtml":true})",
       "{\"t\":\"<B>ÄBC</B> ΟΔΟΣ \"}", "{\"o\":\"äbc οδος\"}"},
      {R"({"from":"t","into":"o","lowercase":null})", R"({"t":"AB"})", R"({"o":"AB"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(run("textCleaner", c.params, c.channels), c.want) << c.params;
  EXPECT_EQ(run("textCleaner", R"({"from":"t","into":"o","trim":"true"})"),
            "component textCleaner: param `trim` is invalid: expected a boolean");
  // The missing `into` is reported rather than the non-boolean `stripHtml`.
  EXPECT_EQ(run("textCleaner", R"({"from":"t","stripHtml":1})"),
            "component textCleaner: missing required param `into`");
}

// Only &lt;, &gt;, &quot; and &amp; are decoded, while numeric and other named entities stay. Text
// produced by decoding is not stripped again, so "<b>" survives. Expected texts are pasted into
// JSON, hence the escaped quotes.
TEST(HtmlToText, DecodesFourEntitiesOnceAfterStripping) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"<p>a &lt;b&gt; &quot;c&quot; &amp; d</p>", R"(a <b> \"c\" & d)"},
      {"&amp;lt;", "&lt;"},
      {"&#60; &nbsp; &apos;", "&#60; &nbsp; &apos;"},
  };
  for (const Case& c : cases) {
    std::string channels = R"({"h":")" + std::string(c.in) + R"("})";
    EXPECT_EQ(run("htmlToText", R"({"from":"h","into":"o"})", channels), R"({"o":")" + std::string(c.want) + R"("})")
        << c.in;
  }
}

// The default ellipsis is one character and is added only if the cut leaves room for it plus at
// least one character. maxChars 2 gives "a…" and 1 gives "a". With "...", maxChars 3 leaves no
// room and gives "abc". Characters, not bytes, are counted.
TEST(Truncator, CountsCharactersAndFitsEllipsis) {
  struct Case {
    const char* params;
    const char* text;
    const char* want;
  } cases[] = {
      {R"("maxChars":6)", "abcdef", "abcdef"},
      {R"("maxChars":60)", "abcdef", "abcdef"},
      {R"("maxChars":4)", "abcdef", "abc\u2026"},
      {R"("maxChars":2)", "abcdef", "a\u2026"},
      {R"("maxChars":1)", "abcdef", "a"},
      {R"("maxChars":0)", "abcdef", ""},
      {R"("maxChars":3,"ellipsis":"...")", "abcdef", "abc"},
      {R"("maxChars":5,"ellipsis":"...")", "abcdef", "ab..."},
      {R"("maxChars":3,"ellipsis":"")", "abcdef", "abc"},
      {R"("maxChars":5)", "h\u00e9llo w\u00f6rld", "h\u00e9ll\u2026"},
      {R"("maxChars":3)", "ab ", "ab "},
  };
  for (const Case& c : cases) {
    std::string params = R"({"from":"t","into":"o",)" + std::string(c.params) + "}";
    std::string channels = R"({"t":")" + std::string(c.text) + R"("})";
    EXPECT_EQ(run("truncator", params, channels), R"({"o":")" + std::string(c.want) + R"("})") << params;
  }
  // 3.0 is rejected, so maxChars must be a JSON integer.
  EXPECT_EQ(run("truncator", R"({"from":"t","into":"o","maxChars":3.0})"),
            "component truncator: param `maxChars` is invalid: expected a non-negative integer");
  EXPECT_EQ(run("truncator", R"({"from":"t","into":"o"})"), "component truncator: missing required param `maxChars`");
  EXPECT_EQ(run("truncator", R"({"from":"t","into":"o","maxChars":1,"ellipsis":1})"),
            "component truncator: param `ellipsis` is invalid: expected a string");
}

}  // namespace
}  // namespace brenvik::components
