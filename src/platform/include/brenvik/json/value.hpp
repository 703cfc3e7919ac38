#pragma once
// The generic JSON value of the whole engine.
//
// A Value is null, a boolean, an unsigned 64-bit integer, a negative 64-bit integer, a
// 64-bit float, a string, an array or an object whose members are kept sorted by key in
// byte order. Strings, arrays and objects are immutable payloads shared between copies
// (reference counted); the mutating accessors copy a payload only when it is shared, so a
// copy of a large value costs one reference-count increment. A Value may be read from
// several threads at once; mutating one Value while another thread reads a copy is safe,
// mutating one Value from two threads is not.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brenvik/json/pool.hpp"

namespace brenvik::json {

class Value;
namespace detail {
struct ValueAccess;  // the writer's unchecked view of a Value (writer.cpp)
}
// Payload containers draw their memory from the value pool (pool.hpp).
using Array = std::vector<Value, detail::PoolAllocator<Value>>;
// std::string's ordering compares as unsigned bytes, which is the byte order we need.
using Object = std::map<std::string, Value, std::less<>, detail::PoolAllocator<std::pair<const std::string, Value>>>;

enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

class Value {
 public:
  Value() noexcept : kind_(Kind::Null) {}
  Value(std::nullptr_t) noexcept : kind_(Kind::Null) {}
  Value(bool b) noexcept : kind_(Kind::Bool) { u_.b = b; }
  // Integers choose their kind by sign: non-negative values are UInt, negative ones Int.
  Value(int v) noexcept : Value(static_cast<long long>(v)) {}
  Value(long v) noexcept : Value(static_cast<long long>(v)) {}
  Value(long long v) noexcept {
    if (v < 0) { kind_ = Kind::Int; u_.i = v; } else { kind_ = Kind::UInt; u_.u = static_cast<std::uint64_t>(v); }
  }
  Value(unsigned v) noexcept : Value(static_cast<unsigned long long>(v)) {}
  Value(unsigned long v) noexcept : Value(static_cast<unsigned long long>(v)) {}
  Value(unsigned long long v) noexcept : kind_(Kind::UInt) { u_.u = v; }
  Value(double v) noexcept : kind_(Kind::Float) { u_.f = v; }
  Value(const char* s) : Value(std::string(s)) {}
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(std::string s)
      : kind_(Kind::String), ptr_(std::allocate_shared<std::string>(detail::PoolAllocator<std::string>{}, std::move(s))) {}
  Value(Array a) : kind_(Kind::Array), ptr_(std::allocate_shared<Array>(detail::PoolAllocator<Array>{}, std::move(a))) {}
  Value(Object o) : kind_(Kind::Object), ptr_(std::allocate_shared<Object>(detail::PoolAllocator<Object>{}, std::move(o))) {}

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_uint() const noexcept { return kind_ == Kind::UInt; }
  bool is_int() const noexcept { return kind_ == Kind::Int; }
  bool is_float() const noexcept { return kind_ == Kind::Float; }
  bool is_number() const noexcept { return kind_ == Kind::UInt || kind_ == Kind::Int || kind_ == Kind::Float; }
  bool is_string() const noexcept { return kind_ == Kind::String; }
  bool is_array() const noexcept { return kind_ == Kind::Array; }
  bool is_object() const noexcept { return kind_ == Kind::Object; }

  // Accessors for the held kind; calling one for another kind is a programming error
  // (checked: it throws brenvik::Panic).
  bool as_bool() const;
  std::uint64_t as_uint() const;
  std::int64_t as_int() const;      // the Int kind only (always negative)
  double as_float() const;          // the Float kind only
  double as_double() const;         // any number kind, converted
  const std::string& as_string() const;
  const Array& as_array() const;
  const Object& as_object() const;

  // Mutable access: copies the payload first when another Value shares it.
  std::string& mut_string();
  Array& mut_array();
  Object& mut_object();

  // Object member lookup; nullptr when this is not an object or has no such key.
  const Value* find(std::string_view key) const;
  // Sets an object member (this must be an object; a null Value becomes an empty object).
  void set(std::string key, Value v);
  // Appends to an array (this must be an array; a null Value becomes an empty array).
  void push_back(Value v);

  // Number of elements of an array or members of an object; 0 otherwise.
  std::size_t size() const noexcept;

  // Structural equality. Numbers compare by kind and value: 1 (UInt) and 1.0 (Float) differ.
  friend bool operator==(const Value& a, const Value& b) noexcept;

  // True when both share one payload (or are equal scalars): a cheap identity check.
  bool shares_payload_with(const Value& other) const noexcept {
    return ptr_ && ptr_ == other.ptr_;
  }

 private:
  friend struct detail::ValueAccess;
  Kind kind_;
  union {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double f;
  } u_{};
  std::shared_ptr<const void> ptr_;
};

}  // namespace brenvik::json
