#include "brenvik/json/value.hpp"

#include "brenvik/platform/panic.hpp"

namespace brenvik::json {
namespace {

[[noreturn]] void wrong_kind(const char* wanted) {
  panic(std::string("JSON value accessed as ") + wanted + " but holds another kind");
}

// Payloads are created non-const (see the constructors), so writing through them after
// unsharing is well defined.
template <class T>
T& unshare(std::shared_ptr<const void>& ptr) {
  if (ptr.use_count() > 1) {
    ptr = std::allocate_shared<T>(detail::PoolAllocator<T>{}, *static_cast<const T*>(ptr.get()));
  }
  return *const_cast<T*>(static_cast<const T*>(ptr.get()));
}

}  // namespace

bool Value::as_bool() const {
  if (kind_ != Kind::Bool) wrong_kind("bool");
  return u_.b;
}
std::uint64_t Value::as_uint() const {
  if (kind_ != Kind::UInt) wrong_kind("unsigned integer");
  return u_.u;
}
std::int64_t Value::as_int() const {
  if (kind_ != Kind::Int) wrong_kind("negative integer");
  return u_.i;
}
double Value::as_float() const {
  if (kind_ != Kind::Float) wrong_kind("float");
  return u_.f;
}
double Value::as_double() const {
  switch (kind_) {
    case Kind::UInt: return static_cast<double>(u_.u);
    case Kind::Int: return static_cast<double>(u_.i);
    case Kind::Float: return u_.f;
    default: wrong_kind("number");
  }
}
const std::string& Value::as_string() const {
  if (kind_ != Kind::String) wrong_kind("string");
  return *static_cast<const std::string*>(ptr_.get());
}
const Array& Value::as_array() const {
  if (kind_ != Kind::Array) wrong_kind("array");
  return *static_cast<const Array*>(ptr_.get());
}
const Object& Value::as_object() const {
  if (kind_ != Kind::Object) wrong_kind("object");
  return *static_cast<const Object*>(ptr_.get());
}

std::string& Value::mut_string() {
  if (kind_ != Kind::String) wrong_kind("string");
  return unshare<std::string>(ptr_);
}
Array& Value::mut_array() {
  if (kind_ != Kind::Array) wrong_kind("array");
  return unshare<Array>(ptr_);
}
Object& Value::mut_object() {
  if (kind_ != Kind::Object) wrong_kind("object");
  return unshare<Object>(ptr_);
}

const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  const Object& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

void Value::set(std::string key, Value v) {
  if (kind_ == Kind::Null) *this = Value(Object{});
  mut_object().insert_or_assign(std::move(key), std::move(v));
}

void Value::push_back(Value v) {
  if (kind_ == Kind::Null) *this = Value(Array{});
  mut_array().push_back(std::move(v));
}

std::size_t Value::size() const noexcept {
  if (kind_ == Kind::Array) return static_cast<const Array*>(ptr_.get())->size();
  if (kind_ == Kind::Object) return static_cast<const Object*>(ptr_.get())->size();
  return 0;
}

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return a.u_.b == b.u_.b;
    case Kind::UInt: return a.u_.u == b.u_.u;
    case Kind::Int: return a.u_.i == b.u_.i;
    case Kind::Float: return a.u_.f == b.u_.f;
    case Kind::String:
      return a.ptr_ == b.ptr_ || *static_cast<const std::string*>(a.ptr_.get()) == *static_cast<const std::string*>(b.ptr_.get());
    case Kind::Array:
      return a.ptr_ == b.ptr_ || *static_cast<const Array*>(a.ptr_.get()) == *static_cast<const Array*>(b.ptr_.get());
    case Kind::Object:
      return a.ptr_ == b.ptr_ || *static_cast<const Object*>(a.ptr_.get()) == *static_cast<const Object*>(b.ptr_.get());
  }
  return false;
}

}  // namespace brenvik::json
