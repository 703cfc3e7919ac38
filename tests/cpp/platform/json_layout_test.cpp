#include <gtest/gtest.h>

#include <cmath>

#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <thread>
#include <vector>

#include "brenvik/json/reader.hpp"
#include "brenvik/json/value.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik::json {
namespace {

std::string keys(const Object& o) {
  std::string out;
  for (const auto& [k, v] : o) out += k + "=" + write(v) + ",";
  return out;
}

TEST(JsonObject, MapOperationsKeepKeyOrder) {
  Object o{{"m", Value(1)}, {"c", Value(2)}, {"m", Value(3)}};  // a repeated key keeps the first
  EXPECT_EQ(keys(o), "c=2,m=1,");
  EXPECT_TRUE(o.emplace("a", Value(0)).second);
  EXPECT_FALSE(o.emplace("a", Value(9)).second);
  EXPECT_FALSE(o.try_emplace("c", Value(9)).second);
  EXPECT_FALSE(o.insert_or_assign("c", Value(5)).second);
  o["z"] = Value("last");
  o["b"];  // inserts null
  EXPECT_EQ(keys(o), R"(a=0,b=null,c=5,m=1,z="last",)");
  EXPECT_EQ(o.erase("b"), 1u);
  EXPECT_EQ(o.erase("b"), 0u);
  o.erase(o.find("a"));
  EXPECT_EQ(keys(o), R"(c=5,m=1,z="last",)");
  EXPECT_TRUE(o.contains("m"));
  EXPECT_EQ(o.count("q"), 0u);
  EXPECT_EQ(o.at("z"), Value("last"));
  EXPECT_THROW((void)o.at("q"), std::out_of_range);
  Object copy = o;  // a standalone copy is independent
  copy["c"] = Value(6);
  EXPECT_EQ(o.at("c"), Value(5));
  EXPECT_NE(copy, o);
}

TEST(JsonObject, ManyKeysInAnyOrder) {
  Object o;
  for (int i = 999; i >= 0; --i) o.emplace("k" + std::to_string(i * 7919 % 1000), Value(i));
  ASSERT_EQ(o.size(), 1000u);
  for (auto it = o.begin(); it + 1 != o.end(); ++it) EXPECT_LT(it->first, (it + 1)->first);
  for (int i = 0; i < 1000; ++i) EXPECT_NE(o.find("k" + std::to_string(i)), o.end());
}

TEST(JsonObjectBuilder, OrdersOnceAndKeepsTheLastOfRepeatedKeys) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> members;
    const char* expected;
  } cases[] = {
      {"empty", {}, ""},
      {"one", {{"a", 1}}, "a=1,"},
      {"already sorted", {{"a", 1}, {"b", 2}, {"c", 3}}, "a=1,b=2,c=3,"},
      {"reverse sorted", {{"c", 3}, {"b", 2}, {"a", 1}}, "a=1,b=2,c=3,"},
      {"byte order", {{"\xc3\xa9", 1}, {"b", 2}, {"B", 3}, {"", 4}}, "=4,B=3,b=2,\xc3\xa9=1,"},
      {"repeated, last kept", {{"m", 1}, {"a", 2}, {"m", 3}, {"a", 4}, {"m", 5}}, "a=4,m=5,"},
      {"repeated in sorted input", {{"a", 1}, {"a", 2}, {"b", 3}}, "a=2,b=3,"},
      {"prefix keys", {{"ab", 1}, {"a", 2}, {"abc", 3}}, "a=2,ab=1,abc=3,"},
  };
  for (const auto& c : cases) {
    ObjectBuilder b;
    for (const auto& [k, v] : c.members) b.add(k, Value(v));
    EXPECT_EQ(b.size(), c.members.size()) << c.name;
    if (!c.members.empty()) {
      EXPECT_EQ(b.key(0), c.members[0].first) << c.name;
    }
    Object o = b.build();
    EXPECT_EQ(keys(o), c.expected) << c.name;
    EXPECT_TRUE(b.empty()) << c.name;
    EXPECT_EQ(keys(b.build()), "") << c.name;  // reusable, and empty after a build
  }
  // Past the small sizes: keys that tie on their first 8 bytes or differ in a zero or a
  // high byte, against std::map's byte order, the last of a repeated key kept.
  {
    std::vector<std::string> names = {"a", std::string("a\0", 2), std::string("a\0b", 3), "\xff", "\x7f", "\xc3\xa9",
                                      "ab\xff\xff\xff\xff\xff\xff", "ab\xff\xff\xff\xff\xff\xff\x01", ""};
    for (int i = 0; i < 100; ++i) names.push_back("long_prefix" + std::to_string(i * 37 % 100));
    names.push_back("long_prefix5");
    names.push_back("a");
    ObjectBuilder b;
    std::map<std::string, int> want;
    for (std::size_t i = 0; i < names.size(); ++i) {
      b.add(names[i], Value(static_cast<int>(i)));
      want[names[i]] = static_cast<int>(i);
    }
    Object o = b.build();
    ASSERT_EQ(o.size(), want.size());
    auto it = o.begin();
    for (const auto& [k, v] : want) {
      EXPECT_EQ(it->first, k);
      EXPECT_EQ(it->second, Value(v)) << k;
      ++it;
    }
  }
  // Many keys in scattered order, as a large mapping read from input gives them.
  ObjectBuilder b;
  for (int i = 0; i < 5000; ++i) b.add("k" + std::to_string(i * 7919 % 5000), Value(i));
  b.add("k0", Value(-1));
  Object o = b.build();
  ASSERT_EQ(o.size(), 5000u);
  for (auto it = o.begin(); it + 1 != o.end(); ++it) EXPECT_LT(it->first, (it + 1)->first);
  EXPECT_EQ(o.at("k0"), Value(-1));
}

TEST(JsonObject, HintedAppendAndMergeKeepMapSemantics) {
  Object o;
  for (const char* k : {"b", "d", "f"}) o.emplace_hint(o.end(), k, Value(k));
  o.emplace_hint(o.end(), "a", Value("wrong hint"));      // hint ignored, still in order
  o.emplace_hint(o.begin() + 2, "c", Value("right hint"));  // between b and d
  auto it = o.emplace_hint(o.end(), "f", Value("again"));  // present: unchanged, found
  EXPECT_EQ(it->second, Value("f"));
  EXPECT_EQ(keys(o), R"(a="wrong hint",b="b",c="right hint",d="d",f="f",)");

  Object other{{"0", Value(0)}, {"c", Value(3)}, {"e", Value(5)}, {"z", Value(26)}};
  o.assign_all(other);  // insert_or_assign of each: the other's value wins
  EXPECT_EQ(keys(o), R"(0=0,a="wrong hint",b="b",c=3,d="d",e=5,f="f",z=26,)");
  Object empty;
  empty.assign_all(other);
  EXPECT_EQ(empty, other);
  o.assign_all(o);
  EXPECT_EQ(o.size(), 8u);
}

TEST(JsonArray, VectorOperations) {
  Array a{Value(1), Value("two")};
  a.insert(a.begin(), Value(0));
  a.push_back(Value(3));
  a.emplace_back(nullptr);
  EXPECT_EQ(write(Value(a)), R"([0,1,"two",3,null])");
  a.erase(a.begin() + 1, a.begin() + 3);
  a.pop_back();
  EXPECT_EQ(write(Value(a)), "[0,3]");
  Array b(a);
  b.resize(4, Value(true));
  EXPECT_EQ(write(Value(b)), "[0,3,true,true]");
  Array tail = b.split_off(1);
  EXPECT_EQ(write(Value(b)), "[0]");
  EXPECT_EQ(write(Value(tail)), "[3,true,true]");
  Array whole = tail.split_off(0);
  EXPECT_TRUE(tail.empty());
  EXPECT_EQ(whole.size(), 3u);
}

TEST(JsonArray, EdgesOfResizeSplitAndCapacity) {
  // Filling from an element of the same array: growing moves the storage under it.
  Array a{Value("a string longer than sixteen bytes"), Value(2)};
  a.resize(1000, a[0]);
  ASSERT_EQ(a.size(), 1000u);
  EXPECT_EQ(a[999].as_string(), "a string longer than sixteen bytes");
  a.resize(2000, a.back());
  EXPECT_EQ(a[1999], a[0]);

  Array b{Value(1), Value(2)};
  EXPECT_TRUE(b.split_off(2).empty());  // at the end: nothing taken
  EXPECT_EQ(b.size(), 2u);
  EXPECT_THROW((void)b.split_off(3), std::out_of_range);
  EXPECT_EQ(b.size(), 2u);
  Array none;
  EXPECT_TRUE(none.split_off(0).empty());
  EXPECT_THROW((void)none.split_off(1), std::out_of_range);

  constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();
  for (std::size_t n : {kHuge, kHuge / 16, std::size_t{1} << 32}) {
    EXPECT_THROW(Array().reserve(n), std::length_error) << n;
    EXPECT_THROW(Array().resize(n), std::length_error) << n;
    EXPECT_THROW(Object().reserve(n), std::length_error) << n;
  }
}

// A key cannot be changed in place, which would break the order; reading it stays plain.
static_assert(!std::is_assignable_v<decltype((std::declval<Object&>().begin()->first)), std::string>);
static_assert(std::is_same_v<decltype(std::declval<const Value&>().as_string()), std::string_view>);

TEST(JsonObject, KeysOfEveryLengthAndOrigin) {
  const std::string longer(40, 'k');
  const std::string text = R"({")" + longer + R"(":1,"short":2,"sixteen_bytes_xy":3,"seventeen_bytes_x":4,"éscaped and long enough":5})";
  Object built;
  {
    Value doc = *parse(text);
    for (const auto& [k, v] : doc.as_object()) built.emplace(k, v);  // keys read from text, copied
    Value changed = doc;
    changed.set("a", Value(0));  // the read block, copied, grows: its keys move along
    changed.mut_object().erase("short");
    EXPECT_EQ(changed.as_object().begin()->first, "a");
    doc = changed;  // the document's own blocks are gone now
    EXPECT_EQ(write(doc), R"({"a":0,")" + longer + R"(":1,"seventeen_bytes_x":4,"sixteen_bytes_xy":3,"éscaped and long enough":5})");
  }
  EXPECT_EQ(write(Value(built)), R"({")" + longer + R"(":1,"seventeen_bytes_x":4,"short":2,"sixteen_bytes_xy":3,"éscaped and long enough":5})");
  // A key viewed in the object it goes into stays intact while the object grows.
  Object o;
  o.emplace(std::string(16, 'z'), Value(16));
  while (!o.begin()->first.empty()) {
    std::string_view k = o.begin()->first;
    o.emplace(k.substr(0, k.size() - 1), Value(static_cast<int>(k.size()) - 1));
  }
  ASSERT_EQ(o.size(), 17u);
  for (const auto& [k, v] : o) EXPECT_EQ(k, std::string(v.as_uint(), 'z'));

  // Strings: short and long, copied in or taken over from a std::string.
  for (std::size_t n : {0, 1, 15, 16, 17, 255, 256, 100000}) {
    std::string s(n, 'q');
    Value copied{s}, moved{std::string(s)}, viewed{std::string_view(s)};
    EXPECT_EQ(copied.as_string(), s);
    EXPECT_EQ(moved.as_string(), s);
    EXPECT_EQ(viewed, moved);
    EXPECT_EQ(write(moved), "\"" + s + "\"");
  }
}

// Values read from text live in their document's blocks; changing one copies it out, and
// parts may outlive the document and be dropped on another thread.
TEST(JsonLayout, ReadValuesChangeAndOutliveTheirDocument) {
  Value kept;
  Value changed;
  {
    Value doc = *parse(R"({"a":[1,"a string longer than sixteen bytes",{"b":null}],"s":"x","o":{"k":[]}})");
    kept = *doc.find("a");
    changed = doc;
    changed.mut_object()["o"].mut_object()["k"].push_back(Value(1));
    changed.set("new", Value("v"));
    EXPECT_EQ(write(doc), R"({"a":[1,"a string longer than sixteen bytes",{"b":null}],"o":{"k":[]},"s":"x"})");
  }
  EXPECT_EQ(write(changed), R"({"a":[1,"a string longer than sixteen bytes",{"b":null}],"new":"v","o":{"k":[1]},"s":"x"})");
  std::vector<Value> made;
  for (int i = 0; i < 200; ++i) made.push_back(*parse(R"({"a":[1,"two",{"b":null}],"s":"a longer string than sixteen"})"));
  std::thread([moved = std::move(made), kept = std::move(kept)]() mutable {
    EXPECT_EQ(write(kept), R"([1,"a string longer than sixteen bytes",{"b":null}])");
    moved.clear();
  }).join();
}

// A document read from text and dropped untouched goes back in one step; any part of it
// still held elsewhere, however it was taken, keeps the document's blocks it needs. The
// document has blocks of every kind: first and later members, small and large arrays,
// objects and strings, short, long and very long keys.
TEST(JsonLayout, PartsOutliveADocumentDroppedWhole) {
  const std::string huge_key(20000, 'h');
  const std::string huge_text(20000, 't');
  std::string text = R"({"first":[[1,{"a":"a string longer than sixteen bytes"}],2],"big":[)";
  for (int i = 0; i < 3000; ++i) text += (i ? "," : "") + std::string(R"({"k":"v"})");
  text += R"(],")" + huge_key + R"(":{"a key longer than sixteen bytes":")" + huge_text + R"("},"z":{"o":{"p":[true]}}})";
  const Value whole = *parse(text);
  const std::string expected = write(whole);
  using Take = Value (*)(const Value&);
  const Take takes[] = {
      [](const Value& d) { return d; },
      [](const Value& d) { return d.find("first")->as_array()[0]; },
      [](const Value& d) { return Value(d.find("first")->as_array()); },  // a standalone copy
      [](const Value& d) { return d.find("big")->as_array()[2999]; },
      [](const Value& d) { return Value(d.as_object()); },
      [](const Value& d) { return *d.find("z")->find("o"); },
      [](const Value& d) { return *(d.as_object().begin() + 2)->second.find("a key longer than sixteen bytes"); },
  };
  std::vector<std::string> want;
  std::vector<Value> kept;
  for (Take take : takes) {
    Value doc = *parse(text);
    kept.push_back(take(doc));
    want.push_back(write(kept.back()));
  }
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(write(kept[i]), want[i]) << i;
  EXPECT_EQ(write(kept[0]), expected);
  // Changed in place while solely held, then dropped: the change needs no copy out.
  for (int round = 0; round < 3; ++round) {
    Value doc = *parse(text);
    if (round == 1) doc.mut_object().erase("big");
    if (round == 2) doc.set("added", Value(doc.find("first")->as_array()[1]));
    Value part = *doc.find("z");
    doc = Value();
    EXPECT_EQ(write(part), R"({"o":{"p":[true]}})");
  }
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(parse(text).has_value());  // dropped untouched
}

// Keys with escapes are resolved in a buffer that the next string reuses; each must keep
// its own text, and repeated keys (escaped or not) keep the last value.
TEST(JsonLayout, EscapedKeysKeepTheirText) {
  auto v = parse(R"({"z\u0041":1,"b\n":2,"zA":3,"c\"":[{"\u00e9":4,"\t":5}],"b\u000a":6})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(write(*v), R"({"b\n":6,"c\"":[{"\t":5,"é":4}],"zA":3})");
}

// An object read out of key order, with repeated keys, small and large: members in byte
// order, each repeated key with its last value.
TEST(JsonLayout, ObjectsReadInAnyOrderKeepTheLastOfEachKey) {
  for (int n : {2, 5, 31, 32, 33, 40, 300}) {
    std::map<std::string, int> want;
    std::string text = "{";
    unsigned seed = 7;
    for (int i = 0; i < n; ++i) {
      seed = seed * 1103515245 + 12345;
      std::string key = "k" + std::to_string(seed >> 16 & 0xff) + (i % 3 == 0 ? "" : "x");
      want[key] = i;
      text += (i ? ",\"" : "\"") + key + "\":" + std::to_string(i);
    }
    text += "}";
    std::string expected = "{";
    for (const auto& [k, i] : want) expected += (expected.size() > 1 ? ",\"" : "\"") + k + "\":" + std::to_string(i);
    expected += "}";
    auto v = parse(text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(write(*v), expected) << n;
  }
}

// Short decimals take a quick path; they and their neighbours must read as the general
// shortest form does.
TEST(JsonLayout, ShortDecimalsWriteAsTheShortestForm) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {
      {1234.5, "1234.5"}, {0.05, "0.05"}, {0.1 + 0.2, "0.30000000000000004"},
      {std::nextafter(1234.5, 2e3), "1234.5000000000002"}, {999999999999.5, "999999999999.5"},
      {1e12, "1000000000000.0"}, {0.0625, "0.0625"}, {7.0, "7.0"}, {0.001, "0.001"},
      {-123456.789, "-123456.789"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_float_to(out, c.d);
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace
}  // namespace brenvik::json
