/*
 * Tests reading `Outer` and `Inner` records through their json_record and json_enum hooks, and
 * writing them back as JSON text. A record is read either as an object keyed by field name or as
 * an array in declaration order. from_text reads straight from text. from_value parses into a
 * Value first and then reads from that, so its errors carry no position and a repeated key keeps
 * its last value. Each case compares the rewritten text, or the error message, against the
 * expected string. Other tests cover scalar limits, the nesting limit and the object-writer
 * helpers.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brenvik/json/record.hpp"

namespace demo {
namespace json = brenvik::json;

enum class Color : std::uint8_t { Red, Green, Blue };
// The names map in declaration order to Red, Green and Blue, and they are matched
// case-sensitively, so "Red" is an unknown variant. A value also reads from a one-key object whose
// value is null, such as {"blue":null}.
constexpr auto json_enum(std::type_identity<Color>) { return json::enumeration<Color>("red", "green", "blue"); }

struct Inner {
  std::uint32_t a = 0;
  std::optional<std::string> b;
};
// Inner also reads from an array such as [1,"x"] or [3]. When `b` is empty it is left out on
// write.
constexpr auto json_record(std::type_identity<Inner>) {
  return json::record<Inner>("Inner", json::field<&Inner::a>("a"), json::field<&Inner::b>("b"));
}

struct Outer {
  std::string name;
  Color color{};
  std::optional<std::uint32_t> limit;
  std::vector<Inner> items;
  // Unlike record fields, a repeated key here keeps its last value even when reading straight from
  // text.
  std::map<std::string, Inner, std::less<>> by_name;
  // Holds any JSON. When written, its object keys come out in byte order, as in {"a":[1.5],"z":1}.
  std::optional<json::Value> meta;
  bool flag = false;
  std::vector<std::string> tags;
};
constexpr auto json_record(std::type_identity<Outer>) {
  // The field order sets the order of array-form elements and of written keys. The fields name,
  // color, items and byName are required. An empty limit or meta is left out on write, and
  // omit_default leaves flag out while it is false. With or_default, tags may be absent and then
  // reads as empty, but an explicit null is still a type error; tags is always written.
  return json::record<Outer>("Outer", json::field<&Outer::name>("name"), json::field<&Outer::color>("color"),
                             json::field<&Outer::limit>("limit"), json::field<&Outer::items>("items"),
                             json::field<&Outer::by_name>("byName"), json::field<&Outer::meta>("meta"),
                             json::field<&Outer::flag>("flag").omit_default(),
                             json::field<&Outer::tags>("tags").or_default());
}

}  // namespace demo

namespace brenvik::json {
namespace {

std::string from_text(std::string_view text) {
  auto r = read_text<demo::Outer>(text);
  // display() adds "at line L column C" to the message when a position is known, while .message
  // alone lacks it.
  return r ? write_text(*r) : "ERR " + r.error().display();
}
// The same read from a Value built first: no positions, last of repeated keys.
std::string from_value(std::string_view text) {
  auto v = parse(text);
  if (!v) return "PARSE " + v.error().display();
  auto r = read_value<demo::Outer>(*v);
  return r ? write_text(*r) : "ERR " + r.error().display();
}

// The four required fields; wrapped in braces they form the smallest valid Outer, and the cases
// append other members after them.
constexpr const char* kMin = R"("name":"n","color":"red","items":[],"byName":{})";

TEST(JsonRecord, TextForms) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {std::string("{") + kMin + "}", R"({"name":"n","color":"red","items":[],"byName":{},"tags":[]})"},
      {R"(["n","green",7,[[1,"x"],{"a":2}],{"k":[3]},{"z":1,"a":[1.5]},true,["t"]])",
       R"({"name":"n","color":"green","limit":7,"items":[{"a":1,"b":"x"},{"a":2}],"byName":{"k":{"a":3}},"meta":{"a":[1.5],"z":1},"flag":true,"tags":["t"]})"},
      {R"(["n","blue",null,[],{}])", R"({"name":"n","color":"blue","items":[],"byName":{},"tags":[]})"},
      {R"(["n","blue"])", "ERR invalid length 3, expected struct Outer with 8 elements at line 1 column 12"},
      {R"([])", "ERR invalid length 0, expected struct Outer with 8 elements at line 1 column 2"},
      {R"(["n","blue",null,[],{},null,false,[],1])", "ERR trailing characters at line 1 column 38"},
      {R"(["n","blue",null,[],{},null,false,[],])", "ERR trailing comma at line 1 column 38"},
      {R"({"name":"n"})", "ERR missing field `color` at line 1 column 12"},
      {R"({"name":"n","color":"red","items":[]})", "ERR missing field `byName` at line 1 column 37"},
      {std::string("{") + kMin + R"(,"limit":null,"limit":1})", "ERR duplicate field `limit` at line 1 column 69"},
      {std::string("{") + kMin + R"(,"limit":2.0})", "ERR invalid type: floating point `2.0`, expected u32 at line 1 column 60"},
      {std::string("{") + kMin + R"(,"limit":4294967296})", "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 67"},
      {std::string("{") + kMin + R"(,"limit":4294967295})", R"({"name":"n","color":"red","limit":4294967295,"items":[],"byName":{},"tags":[]})"},
      {std::string("{") + kMin + R"(,"flag":null})", "ERR invalid type: null, expected a boolean at line 1 column 60"},
      {std::string("{") + kMin + R"(,"tags":null})", "ERR invalid type: null, expected a sequence at line 1 column 60"},
      {std::string("{") + kMin + R"(,"unknown":[[[{"x":[1e999,"\u0000"]}]]]})", R"({"name":"n","color":"red","items":[],"byName":{},"tags":[]})"},
      {std::string("{") + kMin + R"(,"unknown":[1,]})", "ERR expected value at line 1 column 63"},
      {R"({"name":"n","color":"Red","items":[],"byName":{}})", "ERR unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 25"},
      {R"({"name":"n","color":{"blue":null},"items":[],"byName":{}})", R"({"name":"n","color":"blue","items":[],"byName":{},"tags":[]})"},
      {R"({"name":"n","color":{"blue":1}})", "ERR invalid type: integer `1`, expected unit at line 1 column 29"},
      {R"({"name":"n","color":{}})", "ERR expected value at line 1 column 22"},
      {R"({"name":"n","color":{1:null}})", "ERR key must be a string at line 1 column 22"},
      {R"({"name":"n","color":{"blue":null,"red":null}})", "ERR expected value at line 1 column 32"},
      {R"({"name":"n","color":{"blue":null)", "ERR EOF while parsing an object at line 1 column 32"},
      {R"({"name":"n","color":3})", "ERR expected value at line 1 column 21"},
      {R"({"name":"n","color":null})", "ERR expected value at line 1 column 21"},
      {R"({"name":1})", "ERR invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"name":"n","color":"red","items":{}})", "ERR invalid type: map, expected a sequence at line 1 column 34"},
      {R"({"name":"n","color":"red","items":[5]})", "ERR invalid type: integer `5`, expected struct Inner at line 1 column 36"},
      {R"({"name":"n","color":"red","items":[{"b":"x"}]})", "ERR missing field `a` at line 1 column 44"},
      {R"({"name":"n","color":"red","items":[],"byName":{"k":{"a":1},"k":{"a":2}}})",
       R"({"name":"n","color":"red","items":[],"byName":{"k":{"a":2}},"tags":[]})"},
      {R"({"name":"n","color":"red","items":[],"byName":[]})", "ERR invalid type: sequence, expected a map at line 1 column 46"},
      {R"("n")", "ERR invalid type: string \"n\", expected struct Outer at line 1 column 3"},
      {R"({"n\u0061me":"x","color":"red","items":[],"byName":{}})", R"({"name":"x","color":"red","items":[],"byName":{},"tags":[]})"},
      {"", "ERR EOF while parsing a value at line 1 column 0"},
      {std::string("{") + kMin + "} x", "ERR trailing characters at line 1 column 51"},
  };
  // Rewriting the record as text shows which fields were read and puts both the array form and the
  // object form into one canonical form.
  for (const auto& c : cases) EXPECT_EQ(from_text(c.text), c.want) << c.text;
}

TEST(JsonRecord, ValueFormsMatchTextWithoutPositions) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {R"(["n","green",7,[[1,"x"],{"a":2}],{"k":[3]},{"z":1},true,["t"]])",
       R"({"name":"n","color":"green","limit":7,"items":[{"a":1,"b":"x"},{"a":2}],"byName":{"k":{"a":3}},"meta":{"z":1},"flag":true,"tags":["t"]})"},
      {R"(["n","blue"])", "ERR invalid length 3, expected struct Outer with 8 elements"},
      {R"(["n","blue",null,[],{},null,false,[],1])", "ERR trailing characters"},
      {R"({"name":"n"})", "ERR missing field `color`"},
      {R"({"name":"n","color":"red","items":[],"byName":{},"limit":null,"limit":3})",
       R"({"name":"n","color":"red","limit":3,"items":[],"byName":{},"tags":[]})"},
      {R"({"name":"n","color":{"blue":null},"items":[],"byName":{}})", R"({"name":"n","color":"blue","items":[],"byName":{},"tags":[]})"},
      {R"({"name":"n","color":{"blue":1}})", "ERR invalid type: integer `1`, expected unit"},
      {R"({"name":"n","color":{}})", "ERR expected value"},
      {R"({"name":"n","color":{"blue":null,"red":null}})", "ERR expected value"},
      {R"({"name":"n","color":"red","items":[],"byName":{},"limit":-1})", "ERR invalid value: integer `-1`, expected u32"},
      {R"({"name":"n","color":"red","items":[],"byName":{},"limit":1e0})", "ERR invalid type: floating point `1.0`, expected u32"},
      {R"({"name":"n","color":"red","items":[],"byName":{},"zz":[{"x":1}]})", R"({"name":"n","color":"red","items":[],"byName":{},"tags":[]})"},
      {R"("n")", "ERR invalid type: string \"n\", expected struct Outer"},
  };
  // Positions are absent here. The repeated "limit" keys yield 3 instead of a duplicate-field
  // error.
  for (const auto& c : cases) EXPECT_EQ(from_value(c.text), c.want) << c.text;
}

TEST(JsonRecord, ScalarsAndLists) {
  // 2^64-1 is the largest u64 and reads exactly; one more no longer fits an integer.
  EXPECT_EQ(*read_text<std::uint64_t>("18446744073709551615"), 18446744073709551615ull);
  // Text above the u64 range is taken as a floating point number, so the error is a type error,
  // not a value error.
  EXPECT_EQ(read_text<std::uint64_t>("18446744073709551616").error().display(),
            "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20");
  EXPECT_EQ(*read_text<std::int64_t>("-9223372036854775808"), INT64_MIN);
  // This fits an unsigned integer but not i64, so the error is a value error rather than a type
  // error.
  EXPECT_EQ(read_text<std::int64_t>("9223372036854775808").error().message, "invalid value: integer `9223372036854775808`, expected i64");
  // An exponent makes the number a float even when its value is whole, so u32 rejects it.
  EXPECT_EQ(read_text<std::uint32_t>("1e0").error().message, "invalid type: floating point `1.0`, expected u32");
  // An integer text is accepted where a double is wanted.
  EXPECT_EQ(*read_text<double>("3"), 3.0);
  EXPECT_EQ(read_text<std::vector<demo::Color>>("[\"red\",\"pink\"]").error().display(),
            "unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 13");
  EXPECT_EQ(read_text<std::string>("\"a\\nb\\u0007\xc2\xa0\"").value(), "a\nb\a\xc2\xa0");
  EXPECT_EQ(read_text<std::uint32_t>("\"a\\nb\\u0007\xc2\xa0\xcc\x81\"").error().message,
            "invalid type: string \"a\\nb\\u{7}\\u{a0}\\u{301}\", expected u32");
  EXPECT_EQ(read_text<bool>("true").value(), true);
  // For an optional target, null reads as nullopt rather than as an error.
  EXPECT_EQ(read_text<std::optional<bool>>("null").value(), std::nullopt);
}

TEST(JsonRecord, NestingLimitCountsRecordLevels) {
  // items -> [ -> Inner { : levels 2 and 3 under the record's own level 1.
  std::string deep = std::string("{") + kMin + R"(,"meta":)" + std::string(126, '[') + std::string(126, ']') + "}";
  // 126 nested arrays under meta are accepted and 127 are not. The count includes the levels of
  // the enclosing record.
  EXPECT_TRUE(read_text<demo::Outer>(deep));
  std::string deeper = std::string("{") + kMin + R"(,"meta":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(read_text<demo::Outer>(deeper).error().message, "recursion limit exceeded");
  // Skipped members are exempt, however deep.
  std::string skipped = std::string("{") + kMin + R"(,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // Unknown members are skipped without counting toward the limit, so 100000 nested arrays pass.
  EXPECT_TRUE(read_text<demo::Outer>(skipped));
}

TEST(JsonRecord, WriterHelpers) {
  std::string out;
  // The writer appends to `out`. The keys come out in call order and are not sorted, and close()
  // appends the final brace.
  ObjectWriter w(out);
  write_string_field(w, "s", "a\"b");
  write_string_list_field(w, "l", {"x", "y"});
  w.field(std::string_view("b"), false);
  w.field(std::string_view("u"), std::uint32_t{7});
  // An enum is written by its json_enum name.
  write_value_field(w, "c", demo::Color::Blue);
  w.field(std::string_view("j"), Value(nullptr));
  w.close();
  EXPECT_EQ(out, R"({"s":"a\"b","l":["x","y"],"b":false,"u":7,"c":"blue","j":null})");
  EXPECT_EQ(enum_name(demo::Color::Green), "green");
  EXPECT_EQ(enum_from_name<demo::Color>("blue"), demo::Color::Blue);
  // Name lookup is case-sensitive, and an unmatched name yields nullopt.
  EXPECT_EQ(enum_from_name<demo::Color>("Blue"), std::nullopt);
}

}  // namespace
}  // namespace brenvik::json
