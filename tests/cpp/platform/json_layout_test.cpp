#include <gtest/gtest.h>

#include <cmath>

#include <map>
#include <string>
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
    if (!c.members.empty()) EXPECT_EQ(b.key(0), c.members[0].first) << c.name;
    Object o = b.build();
    EXPECT_EQ(keys(o), c.expected) << c.name;
    EXPECT_TRUE(b.empty()) << c.name;
    EXPECT_EQ(keys(b.build()), "") << c.name;  // reusable, and empty after a build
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
