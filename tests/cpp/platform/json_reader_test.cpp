/*
 * Checks the reader through parse and write, each case a pair of input text and expected compact
 * output compared through roundtrip. Failures give a fixed message with a line and column.
 * Accepted texts come back with object members in byte order and repeated keys reduced to the last
 * one. Numbers take their kind from their text, and nesting stops at a fixed depth.
 */
#include <gtest/gtest.h>

#include <string>

#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik::json {
namespace {

// Reads `text` and gives back the compact text, or "ERR " and the displayed failure.
std::string roundtrip(std::string_view text) {
  auto v = parse(text);
  // A failed read yields the error's display form, the message followed by its line and column, so
  // one string comparison covers both.
  if (!v) return "ERR " + v.error().display();
  return write(*v);
}

struct Case {
  const char* text;
  const char* want;
};

TEST(JsonReader, MessagesAndPositions) {
  const Case cases[] = {
      {"", "ERR EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "ERR EOF while parsing a value at line 2 column 2"},
      {"{", "ERR EOF while parsing an object at line 1 column 1"},
      {"[", "ERR EOF while parsing a list at line 1 column 1"},
      {"[1", "ERR EOF while parsing a list at line 1 column 2"},
      {"[1,", "ERR EOF while parsing a value at line 1 column 3"},
      {"{\"a\"", "ERR EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "ERR EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1,", "ERR EOF while parsing a value at line 1 column 7"},
      {"\"abc", "ERR EOF while parsing a string at line 1 column 4"},
      {"[1,]", "ERR trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "ERR trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "ERR expected `:` at line 1 column 6"},
      {"{1:2}", "ERR key must be a string at line 1 column 2"},
      {"{\"a\":1,2}", "ERR key must be a string at line 1 column 8"},
      {"[1 2]", "ERR expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "ERR expected `,` or `}` at line 1 column 8"},
      {"[1] x", "ERR trailing characters at line 1 column 5"},
      {"1\n\n  x", "ERR trailing characters at line 3 column 3"},
      {"nul", "ERR EOF while parsing a value at line 1 column 3"},
      {"nulx", "ERR expected ident at line 1 column 4"},
      {"tru", "ERR EOF while parsing a value at line 1 column 3"},
      {"x", "ERR expected value at line 1 column 1"},
      {"[,1]", "ERR expected value at line 1 column 2"},
      {"01", "ERR invalid number at line 1 column 2"},
      {"1.", "ERR EOF while parsing a value at line 1 column 2"},
      {"1.e", "ERR invalid number at line 1 column 3"},
      {"-", "ERR EOF while parsing a value at line 1 column 1"},
      {"-x", "ERR invalid number at line 1 column 2"},
      {"1e", "ERR EOF while parsing a value at line 1 column 2"},
      {"1e+", "ERR EOF while parsing a value at line 1 column 3"},
      {"1ex", "ERR invalid number at line 1 column 3"},
      {"1e400", "ERR number out of range at line 1 column 5"},
      {"\"\\x\"", "ERR invalid escape at line 1 column 3"},
      {"\"\\u12zz\"", "ERR invalid escape at line 1 column 7"},
      {"\"\\u12\"", "ERR EOF while parsing a string at line 1 column 6"},
      {"\"\\udc00\"", "ERR lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\"", "ERR unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "ERR unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "ERR lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "ERR control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "ERR invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "ERR invalid unicode code point at line 1 column 2"},
      {"\xef\xbb\xbf{}", "ERR expected value at line 1 column 1"},
      {"\f1", "ERR expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundtrip(c.text), c.want) << c.text;
}

TEST(JsonReader, Values) {
  const Case cases[] = {
      {" \t\r\n[1, 2 ,{\"b\":1,\"a\":[true,false,null]}] ", "[1,2,{\"a\":[true,false,null],\"b\":1}]"},
      {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
      {"{\"b\":1,\"a\":2,\"b\":3}", "{\"a\":2,\"b\":3}"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
      {"\"a\\u00e9\\ud83d\\ude00\"", "\"a\xc3\xa9\xf0\x9f\x98\x80\""},
      {"\"\\u0000\"", "\"\\u0000\""},
      {"{\"\\u0061\":1,\"a\":2}", "{\"a\":2}"},
      {"\"\xe2\x82\xac\xf0\x9f\x98\x80\"", "\"\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[[],{}]", "[[],{}]"},
  };
  for (const auto& c : cases) EXPECT_EQ(roundtrip(c.text), c.want) << c.text;
}

// The last string of a text ends within its last bytes: plain, escaped, non-ASCII and
// control bytes at every offset there read as anywhere else, with the same messages.
TEST(JsonReader, StringsAtTheEndOfTheText) {
  // Body lengths from 0 to 40 end the string at each distance from the end of the text, standing
  // alone, inside an array, or followed by spaces.
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string body(n, ' ');
    for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<char>('a' + i % 26);
    for (const char* close : {"", "]", " ] "}) {
      const std::string open = *close ? "[" : "";
      EXPECT_EQ(roundtrip(open + "\"" + body + "\"" + close), open + "\"" + body + "\"" + (*close ? "]" : ""));
      for (std::size_t at = 0; at < n; ++at) {
        std::string esc = body;
        esc.replace(at, 1, "\\n");
        std::string want = body;
        want.replace(at, 1, "\\n");
        EXPECT_EQ(roundtrip(open + "\"" + esc + "\"" + close), open + "\"" + want + "\"" + (*close ? "]" : ""));
        std::string accented = body;
        accented.replace(at, 1, "\xc3\xa9");
        EXPECT_EQ(roundtrip(open + "\"" + accented + "\"" + close), open + "\"" + accented + "\"" + (*close ? "]" : ""));
        std::string control = body;
        control[at] = '\t';
        // The opening quote sits at column open.size()+1, so the control byte at offset at is at
        // column open.size()+at+2: with "[" and at 0, column 3.
        EXPECT_EQ(roundtrip(open + "\"" + control + "\"" + close),
                  "ERR control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                      std::to_string(open.size() + at + 2));
      }
      // Without a closing quote the error lands on the last byte: with "[" and n of 5, column 7.
      EXPECT_EQ(roundtrip(open + "\"" + body), "ERR EOF while parsing a string at line 1 column " + std::to_string(open.size() + n + 1));
    }
  }
}

// A non-negative integer is UInt up to 2^64-1, and a negative one is Int down to -2^63; one step
// beyond either becomes Float, and "-0" reads as UInt 0. A fraction or exponent makes a Float,
// written with ".0" or an exponent. An exponent too small gives a signed zero, while "1e400" above
// is an error.
TEST(JsonReader, NumberKindsByText) {
  struct NumCase {
    const char* text;
    Kind kind;
    const char* written;
  } cases[] = {
      {"0", Kind::UInt, "0"},
      {"18446744073709551615", Kind::UInt, "18446744073709551615"},
      {"18446744073709551616", Kind::Float, "1.8446744073709552e19"},
      {"-1", Kind::Int, "-1"},
      {"-9223372036854775808", Kind::Int, "-9223372036854775808"},
      {"-9223372036854775809", Kind::Float, "-9.223372036854776e18"},
      {"-0", Kind::UInt, "0"},
      {"1e0", Kind::Float, "1.0"},
      {"2.0", Kind::Float, "2.0"},
      {"1E2", Kind::Float, "100.0"},
      {"1.5e-7", Kind::Float, "1.5e-7"},
      {"1e-400", Kind::Float, "0.0"},
      {"-1e-400", Kind::Float, "-0.0"},
      {"0.1", Kind::Float, "0.1"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(write(*v), c.written) << c.text;
  }
}

std::string nested(int depth, char open, char close) {
  return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
}

// 127 levels are accepted, and the 128th opening bracket, at column 128, fails; object levels
// count the same way.
TEST(JsonReader, NestingLimit) {
  EXPECT_TRUE(parse(nested(127, '[', ']')));
  auto e = parse(nested(128, '[', ']'));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  ASSERT_FALSE(parse(objects));
  EXPECT_EQ(parse(objects).error().message, "recursion limit exceeded");
  // Far deeper input fails at the limit without exhausting the stack.
  EXPECT_EQ(parse(nested(100000, '[', ']')).error().message, "recursion limit exceeded");
  // An unclosed text also reaches the limit before its end, so the limit error is reported rather
  // than EOF.
  EXPECT_EQ(parse(std::string(100000, '[')).error().message, "recursion limit exceeded");
}

TEST(JsonReader, LimitCountsAcrossSiblings) {
  // Closing a container gives its level back.
  std::string text = "[" + nested(126, '[', ']') + "," + nested(126, '[', ']') + "]";
  // The outer array plus 126 levels makes 127 in each branch, so the second branch passes only if
  // the first branch's levels were released.
  EXPECT_TRUE(parse(text));
}

}  // namespace
}  // namespace brenvik::json
