/*
 * Checks csvParser, outputParser, jsonValidator and regexExtractor. Each case builds its params
 * and channels as JSON text, runs the component through run, and compares the exact JSON written
 * back. Malformed params are compared against the build error string instead. Most cases put the
 * input under channel "t", where each component's `from` points.
 */
#include <gtest/gtest.h>

#include <string>

#include "run_component.hpp"

namespace brenvik::components {
namespace {

using testing::run;

// The argument is pasted between quotes as is, so callers pass text that is already JSON-escaped.
// A raw `\n` in the argument reaches the parser as a newline.
std::string text_channel(std::string_view escaped) { return R"({"t":")" + std::string(escaped) + R"("})"; }

// With a header, the first line names the fields, and names and values are trimmed. Blank and
// whitespace-only lines are skipped, short rows are padded with "" and extra fields are dropped.
// When names repeat, the rightmost column wins. In b,a,b,c,a over 1,2,3,4,5, b is 3 and a is 5. In
// the short row "6", b ends up empty because its later column is missing.
TEST(CsvParser, LinesRecordsAndHeader) {
  struct Case {
    const char* params;
    const char* text;  // JSON-escaped
    const char* want;
  } cases[] = {
      {"", R"(name, age\nAnn , 31\n\nBob)", R"([{"age":"31","name":"Ann"},{"age":"","name":"Bob"}])"},
      {"", R"(a,b\r\n  \r\n1,2,3\r\nx,\n)", R"([{"a":"1","b":"2"},{"a":"x","b":""}])"},
      {"", R"(k,k\n1,2)", R"([{"k":"2"}])"},
      {"", R"(b,a,b,c,a\n1,2,3,4,5\n6)", R"([{"a":"5","b":"3","c":"4"},{"a":"","b":"","c":""}])"},
      // In order with repeats side by side; names alike in their first 8 bytes or more.
      {"", R"(,,a,a,b\n1,2,3,4,5)", R"([{"":"2","a":"4","b":"5"}])"},
      {"", R"(column_b,column_a,column_b2,column_a\n1,2,3,4)", R"([{"column_a":"4","column_b":"1","column_b2":"3"}])"},
      {"", R"(a\u0000,a,ab\n1,2,3)", R"([{"a":"2","a\u0000":"1","ab":"3"}])"},
      {"", R"(only,header\n)", "[]"},
      {R"(,"header":false)", R"(a,b\nc)", R"([["a","b"],["c"]])"},
      {R"(,"header":false)", R"(\"x,y\",z)", R"([["\"x","y\"","z"]])"},
      {R"(,"header":false,"delimiter":"\t")", R"(a\tb;c)", R"([["a","b;c"]])"},
      {R"(,"header":false,"delimiter":"\u00a7")", "a\u00a7 b", R"([["a","b"]])"},
      {"", "", "[]"},
  };
  // Case.params is appended after the fixed from/into pair, so a non-empty one starts with a
  // comma. With header false, each row becomes an array of raw fields of its own length. Quotes
  // are not special, so "x,y" splits at the comma. A multi-byte delimiter counts as a single
  // character, and fields are still trimmed.
  for (const Case& c : cases) {
    std::string params = R"({"from":"t","into":"o")" + std::string(c.params) + "}";
    EXPECT_EQ(run("csvParser", params, text_channel(c.text)), R"({"o":)" + std::string(c.want) + "}") << c.text;
  }
  // Both an empty delimiter and a two-character one are rejected when the component is built.
  for (const char* delim : {R"("")", R"(";;")"}) {
    EXPECT_EQ(run("csvParser", R"({"from":"t","into":"o","delimiter":)" + std::string(delim) + "}"),
              "component csvParser: param `delimiter` is invalid: expected a single character");
  }
}

// Only the first bracketed region is taken, whichever of [ or { opens first. If that region is
// unbalanced or not strict JSON (trailing comma, single quotes, no closing bracket), the result is
// null; no later region is tried. Brackets and escaped quotes inside strings are skipped while
// balancing. A non-string object passes through, but one holding reasoning is parsed from its text
// after "final:". A missing channel gives null.
TEST(OutputParser, FirstBalancedBracketOnly) {
  struct Case {
    const char* channels;
    const char* want;
  } cases[] = {
      {R"({"t":"Sure! {\"a\": [1, {\"b\": 2}]} hope that helps"})", R"({"a":[1,{"b":2}]})"},
      {R"({"t":"list [1,2] then {\"a\":1}"})", "[1,2]"},
      {R"({"t":"{\"s\": \"}{\\\"]\"} tail"})", R"({"s":"}{\"]"})"},
      {R"({"t":"{\"a\": [1, 2} ]"})", "null"},
      {R"({"t":"{\"a\":1,} {\"b\":2}"})", "null"},
      {R"({"t":"{'a': 1}"})", "null"},
      {R"({"t":"{\"a\": 1"})", "null"},
      {R"({"t":"no json"})", "null"},
      {R"({"t":{"z":1,"a":[true]}})", R"({"a":[true],"z":1})"},
      {R"({"t":{"reasoning":"final: [3]"}})", "[3]"},
      {R"({})", "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run("outputParser", R"({"from":"t","into":"o"})", c.channels), R"({"o":)" + std::string(c.want) + "}")
        << c.channels;
  }
}

// The written channels must read back as the next run's channels: a candidate is kept only
// while {"o": candidate} stays within the reader's nesting limit.
TEST(OutputParser, KeepsOnlyWhatReadsBack) {
  // nested(3) is "[[[]]]", each array inside the last.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::size_t depth;
    bool kept;
  } cases[] = {{126, true}, {127, false}, {200, false}};
  // 126 nested arrays plus the {"o": ...} wrapper is the deepest candidate that is kept. At 127
  // and beyond, the candidate is replaced by null.
  for (const Case& c : cases) {
    std::string out = run("outputParser", R"({"from":"t","into":"o"})", text_channel("x " + nested(c.depth)));
    EXPECT_EQ(out, c.kept ? R"({"o":)" + nested(c.depth) + "}" : std::string(R"({"o":null})")) << c.depth;
    // Whether the candidate is kept or dropped, the written text itself must parse.
    EXPECT_TRUE(json::parse(out).has_value()) << c.depth;
  }
  // Mixed kinds count alike, and brackets inside strings not at all.
  std::string brackets(300, '[');
  // The object adds one level to 125 arrays and the wrapper one more, the same total as the kept
  // 126 case. The 300 '[' inside the string value do not count.
  std::string mixed = R"({\"a\":)" + nested(125) + R"(,\"s\":\")" + brackets + R"(\"})";
  EXPECT_EQ(run("outputParser", R"({"from":"t","into":"o"})", text_channel(mixed)),
            R"({"o":{"a":)" + nested(125) + R"(,"s":")" + brackets + R"("}})");
  // The object around 126 arrays, plus the wrapper, is one level past the kept case, so the result
  // is null.
  std::string too_deep = R"({\"a\":)" + nested(126) + "}";
  EXPECT_EQ(run("outputParser", R"({"from":"t","into":"o"})", text_channel(too_deep)), R"({"o":null})");
}

// The string "{}" is not parsed, so it is typed `string`, and a missing channel reads as null. A
// required-keys check on a non-object adds its own message after the type message. Missing keys
// are reported in param order, and a key present with value null counts as present. 3 is typed
// `number`, so "integer" never matches it.
TEST(JsonValidator, TypeAndRequiredKeys) {
  struct Case {
    const char* params;
    const char* channels;
    const char* want;
  } cases[] = {
      {R"("expectType":"object")", R"({"v":"{}"})",
       R"({"e":["expected type `object` but got `string`"],"ok":false})"},
      {R"("expectType":"array","requiredKeys":["a"])", R"({})",
       R"({"e":["expected type `array` but got `null`","expected an object to check required keys"],"ok":false})"},
      {R"("expectType":"null","requiredKeys":["a"])", R"({})",
       R"({"e":["expected an object to check required keys"],"ok":false})"},
      {R"("requiredKeys":["c","a","b"])", R"({"v":{"b":null}})",
       R"({"e":["missing required key `c`","missing required key `a`"],"ok":false})"},
      {R"("expectType":"integer")", R"({"v":3})", R"({"e":["expected type `integer` but got `number`"],"ok":false})"},
      {R"("expectType":"number","requiredKeys":null)", R"({"v":-2.5})", R"({"e":[],"ok":true})"},
      {"", R"({"v":[1]})", R"({"e":[],"ok":true})"},
  };
  for (const Case& c : cases) {
    // The comma is added only when the case has params, so the empty case still forms valid JSON.
    std::string params = R"({"from":"v","okInto":"ok","errorsInto":"e")" +
                         std::string(*c.params ? "," : "") + c.params + "}";
    EXPECT_EQ(run("jsonValidator", params, c.channels), c.want) << params;
  }
  // With both outputs pointing at "x", only the errors list survives in that channel.
  EXPECT_EQ(run("jsonValidator", R"({"from":"v","okInto":"x","errorsInto":"x"})"), R"({"x":[]})");
  // requiredKeys must be an array of strings. A bare string fails, and so does an array with a
  // number entry.
  for (const char* keys : {R"("a")", R"(["a",1])"}) {
    EXPECT_EQ(run("jsonValidator", R"({"from":"v","okInto":"o","errorsInto":"e","requiredKeys":)" + std::string(keys) + "}"),
              "component jsonValidator: param `requiredKeys` is invalid: expected an array of strings");
  }
}

// The pattern is literal text apart from a leading ^ and a trailing $, so "." matches only a dot.
// With `all`, matches do not overlap: "aaaa" gives two and "aaa" one. In "aaabaab", aab is found
// starting at offsets 1 and 4. A group the pattern lacks gives null, or [] with `all`. "^$" on
// empty text yields [], and a lone "$" against "a$" yields null rather than the dollar sign.
TEST(RegexExtractor, LiteralPatternWithAnchors) {
  struct Case {
    const char* params;
    const char* text;
    const char* want;
  } cases[] = {
      {R"("pattern":"^Hello")", "Hello world", R"("Hello")"},
      {R"("pattern":"^Hello")", "Say Hello", "null"},
      {R"("pattern":"world$")", "Hello world", R"("world")"},
      {R"("pattern":"^Hi$")", "Hi", R"("Hi")"},
      {R"("pattern":"^Hi$")", "Hi!", "null"},
      {R"("pattern":"a.c")", "abc", "null"},
      {R"("pattern":"a.c")", "xa.cx", R"("a.c")"},
      {R"("pattern":"aa","all":true)", "aaaa", R"(["aa","aa"])"},
      {R"("pattern":"aa","all":true)", "aaa", R"(["aa"])"},
      {R"("pattern":"aab","all":true)", "aaabaab", R"(["aab","aab"])"},
      {R"("pattern":"x","all":true)", "abc", "[]"},
      {R"("pattern":"a","group":1)", "a", "null"},
      {R"("pattern":"a","group":1,"all":true)", "a", "[]"},
      {R"("pattern":"^$","all":true)", "", "[]"},
      {R"("pattern":"$")", "a$", "null"},
  };
  for (const Case& c : cases) {
    std::string params = R"({"from":"t","into":"o",)" + std::string(c.params) + "}";
    EXPECT_EQ(run("regexExtractor", params, text_channel(c.text)), R"({"o":)" + std::string(c.want) + "}") << params;
  }
  // With both `all` and `pattern` invalid, the `all` error is the one reported.
  EXPECT_EQ(run("regexExtractor", R"({"from":"t","into":"o","pattern":"","all":1})"),
            "component regexExtractor: param `all` is invalid: expected a boolean");
  EXPECT_EQ(run("regexExtractor", R"({"from":"t","into":"o","pattern":""})"),
            "component regexExtractor: param `pattern` is invalid: must not be empty");
}

}  // namespace
}  // namespace brenvik::components
