/*
 * Tests Value. A non-negative integer becomes UInt, a negative one becomes Int, and a double
 * becomes Float even when it is whole. Copies share their payload until one is written, object
 * keys iterate in byte order, and asking for the wrong kind throws Panic.
 */
#include <gtest/gtest.h>

#include "brenvik/json/value.hpp"
#include "brenvik/platform/panic.hpp"

namespace brenvik::json {
namespace {

TEST(JsonValue, NumberKindsFollowSign) {
  struct Case {
    Value v;
    Kind kind;
  } cases[] = {
      {Value(0), Kind::UInt},           {Value(-1), Kind::Int},       {Value(1.0), Kind::Float},
      {Value(18446744073709551615ull), Kind::UInt}, {Value(nullptr), Kind::Null}, {Value("x"), Kind::String},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.kind(), c.kind);
  // The kinds differ, so the two values compare unequal.
  EXPECT_NE(Value(1), Value(1.0));
}

TEST(JsonValue, CopiesShareUntilWritten) {
  Value a = Value::object();
  a.set("big", std::string(1 << 20, 'x'));
  Value b = a;
  EXPECT_TRUE(a.shares_payload_with(b));
  // Writing to b detaches its object only; a keeps one member.
  b.set("other", 1);
  EXPECT_FALSE(a.shares_payload_with(b));
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(b.size(), 2u);
  // The untouched member is still shared between the two objects.
  EXPECT_TRUE(a.find("big")->shares_payload_with(*b.find("big")));
}

TEST(JsonValue, ObjectKeysInByteOrder) {
  Value o = Value::object();
  for (const char* k : {"b", "\xc3\xa9", "B", "a"}) o.set(k, true);
  std::string order;
  for (const auto& [k, v] : o.as_object()) order += k + ",";
  // By byte value, 'B' (0x42) sorts before 'a' and 'b', and 0xC3 sorts after them.
  EXPECT_EQ(order, "B,a,b,\xc3\xa9,");
}

TEST(JsonValue, WrongKindAccessPanics) {
  EXPECT_THROW((void)Value(1).as_string(), Panic);
  EXPECT_THROW((void)Value("s").as_uint(), Panic);
}

}  // namespace
}  // namespace brenvik::json
