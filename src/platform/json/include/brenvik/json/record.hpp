#pragma once
// The record toolkit: table-driven readers and writers of plain structs, used by every
// record of the engine (graph records, provider answers, run state, agent records, ...).
//
// Declaring a record: next to the struct, in the struct's own namespace, one constexpr
// function `json_record` (found by argument-dependent lookup) returns the table: the
// record's name for messages and its fields in declaration order. Enumerations declare
// `json_enum` with their wire strings in value order (the enum's values must be 0..N-1).
//
//   struct RetryPolicy { std::uint32_t max_attempts = 0; std::uint32_t backoff_ms = 0; };
//   constexpr auto json_record(std::type_identity<RetryPolicy>) {
//     return json::record<RetryPolicy>("RetryPolicy",
//                                      json::field<&RetryPolicy::max_attempts>("maxAttempts"),
//                                      json::field<&RetryPolicy::backoff_ms>("backoffMs"));
//   }
//   enum class Reducer : std::uint8_t { Replace, Append, Merge };
//   constexpr auto json_enum(std::type_identity<Reducer>) {
//     return json::enumeration<Reducer>("replace", "append", "merge");
//   }
//
// Reading and writing:
//   json::Result<RetryPolicy> a = json::read_text<RetryPolicy>(R"({"maxAttempts":3,"backoffMs":0})");
//   json::Result<RetryPolicy> b = json::read_value<RetryPolicy>(some_value);   // no positions
//   std::string text = json::write_text(*a);   // {"maxAttempts":3,"backoffMs":0}
// read_text accepts exactly one JSON value with whitespace around it ("trailing
// characters" otherwise); read_value reads a Value already built (from a channel, from a
// decoded answer body). Any type with a Codec can be read and written this way:
// records, enums, std::string, bool, the integer types, double, json::Value,
// std::optional<T>, std::vector<T>, std::map<std::string, T, std::less<>>.
//
// Field rules (the same for text and Value):
//  - Object form: members in any order; a key is matched exactly after its escapes are
//    resolved; unknown members are skipped without being built (no depth limit); a key
//    given twice fails with "duplicate field `{}`" (at the end of the repeated key); at the
//    closing brace the first required field missing fails with "missing field `{}`".
//  - Array form: elements in declaration order; an array that ends before a required
//    field fails with "invalid length {i}, expected struct {Name} with {N} elements" (i is
//    that required field's index); more elements than fields fail with
//    "trailing characters" ("trailing comma" for a comma before the bracket).
//  - A std::optional<T> field is optional: missing or null leaves it absent. Any other
//    field is required unless marked `.or_default()`: then a missing member leaves the
//    default member value of the struct (a null still fails as a value of the wrong kind).
//  - Writing: an object, fields in declaration order; absent optionals are left out; a
//    field marked `.omit_default()` is left out when it equals its type's default value.
//  - Value kinds: std::string "a string"; bool "a boolean"; integers "u8".."u64",
//    "i8".."i64" (a Float, 2.0 included, fails with "invalid type: floating point `2.0`,
//    expected u32"; an integer out of range with "invalid value: integer `{}`, ..."); double
//    "f64" (any number); std::vector "a sequence"; std::map "a map" (a repeated key keeps the
//    last value; keys kept in byte order); records "struct {Name}"; enums from a string or a
//    one-key object whose value is null ("unknown variant `{}`, expected one of `a`, ..."
//    for an unknown name, "expected value" for another shape); json::Value anything.
//  - Every array and object counts one nesting level, 127 at most (record.hpp shares the
//    limit of the generic reader); skipped members are exempt.
//
// Custom kinds: specialise `json::Codec<T>` with
//   template <class Src> static Result<void> read(Src& src, T& out);
//   static void write(std::string& out, const T& v);
// using the token protocol of text_source.hpp and the helpers below (seq_next, key_next,
// expect_colon, end_seq, end_map). A tagged union is easiest read as a json::Value first and
// dispatched on its tag with read_value<Variant>(value).
//
// All functions here are pure and safe from any thread.
#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "brenvik/json/messages.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/text_source.hpp"
#include "brenvik/json/value.hpp"
#include "brenvik/json/value_source.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik::json {

// ---- Tables -------------------------------------------------------------------------

enum class Presence : unsigned char { Required, Default };

template <class>
struct MemberTraits;
template <class C, class T>
struct MemberTraits<T C::*> {
  using Class = C;
  using Type = T;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// One field of a record table: the member, its JSON key, whether it may be left out, and
// whether the writer leaves it out when it holds its type's default value.
template <auto Member>
struct Field {
  using Class = typename MemberTraits<decltype(Member)>::Class;
  using Type = typename MemberTraits<decltype(Member)>::Type;
  static constexpr auto member = Member;

  std::string_view key;
  Presence presence = kIsOptional<Type> ? Presence::Default : Presence::Required;
  bool skip_default = false;

  constexpr Field or_default() const {
    Field f = *this;
    f.presence = Presence::Default;
    return f;
  }
  // A member that may be left out and is not written while it holds its default.
  constexpr Field omit_default() const {
    Field f = *this;
    f.presence = Presence::Default;
    f.skip_default = true;
    return f;
  }
};

template <auto Member>
constexpr Field<Member> field(std::string_view key) {
  return Field<Member>{key};
}

template <class T, class... Fs>
struct RecordTable {
  std::string_view name;  // "GraphDefinition": "struct GraphDefinition", "... with 9 elements"
  std::tuple<Fs...> fields;
  static constexpr std::size_t size = sizeof...(Fs);
};

template <class T, class... Fs>
constexpr RecordTable<T, Fs...> record(std::string_view name, Fs... fields) {
  static_assert((std::is_same_v<typename Fs::Class, T> && ...), "every field must be a member of the record");
  return RecordTable<T, Fs...>{name, std::tuple<Fs...>{fields...}};
}

template <class E, std::size_t N>
struct EnumTable {
  std::array<std::string_view, N> names;  // wire strings in value order
};

template <class E, class... S>
constexpr EnumTable<E, sizeof...(S)> enumeration(S... names) {
  return EnumTable<E, sizeof...(S)>{{std::string_view(names)...}};
}

namespace hook {
struct Never {};
void json_record(Never) = delete;
void json_enum(Never) = delete;
template <class T>
concept HasRecord = requires { json_record(std::type_identity<T>{}); };
template <class T>
concept HasEnum = std::is_enum_v<T> && requires { json_enum(std::type_identity<T>{}); };
template <class T>
constexpr auto record_table() {
  return json_record(std::type_identity<T>{});
}
template <class T>
constexpr auto enum_table() {
  return json_enum(std::type_identity<T>{});
}
}  // namespace hook

template <class T>
concept JsonRecord = hook::HasRecord<T>;
template <class T>
concept JsonEnum = hook::HasEnum<T>;

template <class T>
struct Codec;

// The wire string of an enumeration value.
template <JsonEnum E>
constexpr std::string_view enum_name(E e) {
  constexpr auto table = hook::enum_table<E>();
  auto i = static_cast<std::size_t>(e);
  return i < table.names.size() ? table.names[i] : std::string_view{};
}
// The enumeration value with this wire string, if any.
template <JsonEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
  constexpr auto table = hook::enum_table<E>();
  for (std::size_t i = 0; i < table.names.size(); ++i) {
    if (table.names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// ---- Token helpers shared by the codecs ---------------------------------------------

// Inside an array: true when an element follows (peeked, not taken), false at ']' (peeked,
// not taken).
template <class Src>
Result<bool> seq_next(Src& src, bool& first) {
  int c = src.peek();
  if (c == ']') return false;
  if (c == ',' && !first) {
    src.eat();
    c = src.peek();
  } else if (c == -1) {
    return std::unexpected(src.peek_error("EOF while parsing a list"));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(src.peek_error("expected `,` or `]`"));
  }
  if (c == ']') return std::unexpected(src.peek_error("trailing comma"));
  if (c == -1) return std::unexpected(src.peek_error("EOF while parsing a value"));
  return true;
}

// Inside an object: true when a key follows (its '"' peeked), false at '}' (not taken).
template <class Src>
Result<bool> key_next(Src& src, bool& first) {
  int c = src.peek();
  if (c == '}') return false;
  if (c == ',' && !first) {
    src.eat();
    c = src.peek();
  } else if (c == -1) {
    return std::unexpected(src.peek_error("EOF while parsing an object"));
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(src.peek_error("expected `,` or `}`"));
  }
  if (c == '"') return true;
  if (c == '}') return std::unexpected(src.peek_error("trailing comma"));
  if (c == -1) return std::unexpected(src.peek_error("EOF while parsing a value"));
  return std::unexpected(src.peek_error("key must be a string"));
}

template <class Src>
Result<void> expect_colon(Src& src) {
  int c = src.peek();
  if (c == ':') {
    src.eat();
    return {};
  }
  return std::unexpected(src.peek_error(c == -1 ? "EOF while parsing an object" : "expected `:`"));
}

template <class Src>
Result<void> end_seq(Src& src) {
  int c = src.peek();
  if (c == ']') {
    src.eat();
    return {};
  }
  if (c == ',') {
    src.eat();
    return std::unexpected(src.peek_error(src.peek() == ']' ? "trailing comma" : "trailing characters"));
  }
  return std::unexpected(src.peek_error(c == -1 ? "EOF while parsing a list" : "trailing characters"));
}

template <class Src>
Result<void> end_map(Src& src) {
  int c = src.peek();
  if (c == '}') {
    src.eat();
    return {};
  }
  if (c == ',') return std::unexpected(src.peek_error("trailing comma"));
  return std::unexpected(src.peek_error(c == -1 ? "EOF while parsing an object" : "trailing characters"));
}

inline bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// ---- Codecs of the plain kinds ------------------------------------------------------

template <>
struct Codec<std::string> {
  template <class Src>
  static Result<void> read(Src& src, std::string& out) {
    int c = src.peek();
    if (c == -1) return std::unexpected(src.peek_error("EOF while parsing a value"));
    if (c != '"') return std::unexpected(src.invalid_type("a string"));
    auto s = src.parse_str();
    if (!s) return std::unexpected(std::move(s.error()));
    out.assign(s->data(), s->size());
    return {};
  }
  static void write(std::string& out, const std::string& v) { write_string_to(out, v); }
};

template <>
struct Codec<bool> {
  template <class Src>
  static Result<void> read(Src& src, bool& out) {
    int c = src.peek();
    if (c == -1) return std::unexpected(src.peek_error("EOF while parsing a value"));
    if (c != 't' && c != 'f') return std::unexpected(src.invalid_type("a boolean"));
    auto v = src.parse_ident();
    if (!v) return std::unexpected(std::move(v.error()));
    out = v->as_bool();
    return {};
  }
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
};

template <class T>
  requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
struct Codec<T> {
  static constexpr std::string_view expected() {
    if constexpr (std::is_signed_v<T>) {
      switch (sizeof(T)) {
        case 1: return "i8";
        case 2: return "i16";
        case 4: return "i32";
        default: return "i64";
      }
    } else {
      switch (sizeof(T)) {
        case 1: return "u8";
        case 2: return "u16";
        case 4: return "u32";
        default: return "u64";
      }
    }
  }
  template <class Src>
  static Result<void> read(Src& src, T& out) {
    int c = src.peek();
    if (c == -1) return std::unexpected(src.peek_error("EOF while parsing a value"));
    if (!starts_number(c)) return std::unexpected(src.invalid_type(expected()));
    auto n = src.parse_number();
    if (!n) return std::unexpected(std::move(n.error()));
    if (n->is_uint()) {
      if (n->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        out = static_cast<T>(n->as_uint());
        return {};
      }
    } else if (n->is_int()) {
      if constexpr (std::is_signed_v<T>) {
        if (n->as_int() >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          out = static_cast<T>(n->as_int());
          return {};
        }
      }
    } else {
      return std::unexpected(src.custom(invalid_type_message(unexpected_text(*n), expected())));
    }
    return std::unexpected(src.custom(invalid_value_message(unexpected_text(*n), expected())));
  }
  static void write(std::string& out, T v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
};

template <>
struct Codec<double> {
  template <class Src>
  static Result<void> read(Src& src, double& out) {
    int c = src.peek();
    if (c == -1) return std::unexpected(src.peek_error("EOF while parsing a value"));
    if (!starts_number(c)) return std::unexpected(src.invalid_type("f64"));
    auto n = src.parse_number();
    if (!n) return std::unexpected(std::move(n.error()));
    out = n->as_double();
    return {};
  }
  static void write(std::string& out, double v) { write_float_to(out, v); }
};

template <>
struct Codec<Value> {
  template <class Src>
  static Result<void> read(Src& src, Value& out) {
    if (src.peek() == -1) return std::unexpected(src.peek_error("EOF while parsing a value"));
    auto v = src.parse_value();
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
  }
  static void write(std::string& out, const Value& v) { write_to(out, v); }
};

template <class T>
struct Codec<std::optional<T>> {
  template <class Src>
  static Result<void> read(Src& src, std::optional<T>& out) {
    if (src.peek() == 'n') {
      auto v = src.parse_ident();
      if (!v) return std::unexpected(std::move(v.error()));
      out.reset();
      return {};
    }
    T& inner = out.emplace();
    return Codec<T>::read(src, inner);
  }
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(out, *v);
    } else {
      out += "null";
    }
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  template <class Src>
  static Result<void> read(Src& src, std::vector<T, A>& out) {
    int c = src.peek();
    if (c == -1) return std::unexpected(src.peek_error("EOF while parsing a value"));
    if (c != '[') return std::unexpected(src.invalid_type("a sequence"));
    if (auto r = src.enter(); !r) return r;
    src.eat();
    bool first = true;
    for (;;) {
      auto more = seq_next(src, first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      T& item = out.emplace_back();
      if (auto r = Codec<T>::read(src, item); !r) return r;
    }
    src.leave();
    return end_seq(src);
  }
  static void write(std::string& out, const std::vector<T, A>& v) {
    out += '[';
    bool first = true;
    for (const T& item : v) {
      if (!first) out += ',';
      first = false;
      Codec<T>::write(out, item);
    }
    out += ']';
  }
};

template <class T, class Cmp, class A>
struct Codec<std::map<std::string, T, Cmp, A>> {
  using Map = std::map<std::string, T, Cmp, A>;
  template <class Src>
  static Result<void> read(Src& src, Map& out) {
    int c = src.peek();
    if (c == -1) return std::unexpected(src.peek_error("EOF while parsing a value"));
    if (c != '{') return std::unexpected(src.invalid_type("a map"));
    if (auto r = src.enter(); !r) return r;
    src.eat();
    bool first = true;
    for (;;) {
      auto more = key_next(src, first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      auto k = src.parse_str();
      if (!k) return std::unexpected(std::move(k.error()));
      std::string key(k->data(), k->size());
      if (auto r = expect_colon(src); !r) return r;
      T item{};
      if (auto r = Codec<T>::read(src, item); !r) return r;
      out.insert_or_assign(std::move(key), std::move(item));  // a repeated key keeps the last
    }
    src.leave();
    return end_map(src);
  }
  static void write(std::string& out, const Map& m) {
    out += '{';
    bool first = true;
    for (const auto& [k, item] : m) {
      if (!first) out += ',';
      first = false;
      write_string_to(out, k);
      out += ':';
      Codec<T>::write(out, item);
    }
    out += '}';
  }
};

// ---- Enumerations -------------------------------------------------------------------

template <JsonEnum E>
struct Codec<E> {
  static constexpr auto table = hook::enum_table<E>();

  template <class Src>
  static Result<void> match(Src& src, std::string_view name, E& out) {
    for (std::size_t i = 0; i < table.names.size(); ++i) {
      if (table.names[i] == name) {
        out = static_cast<E>(i);
        return {};
      }
    }
    return std::unexpected(src.custom(unknown_variant_message(name, table.names)));
  }

  template <class Src>
  static Result<void> read(Src& src, E& out) {
    int c = src.peek();
    if (c == '"') {
      auto s = src.parse_str();
      if (!s) return std::unexpected(std::move(s.error()));
      return match(src, *s, out);
    }
    if (c == -1) return std::unexpected(src.peek_error("EOF while parsing a value"));
    if (c != '{') return std::unexpected(src.peek_error("expected value"));
    // The one-key object form: {"name": null}.
    if (auto r = src.enter(); !r) return r;
    src.eat();
    int d = src.peek();
    if (d == '}') return std::unexpected(src.peek_error("expected value"));
    if (d == -1) return std::unexpected(src.peek_error("EOF while parsing a value"));
    if (d != '"') return std::unexpected(src.peek_error("key must be a string"));
    auto s = src.parse_str();
    if (!s) return std::unexpected(std::move(s.error()));
    if (auto r = match(src, *s, out); !r) return r;
    if (auto r = expect_colon(src); !r) return r;
    d = src.peek();
    if (d == -1) return std::unexpected(src.peek_error("EOF while parsing a value"));
    if (d != 'n') return std::unexpected(src.invalid_type("unit"));
    if (auto v = src.parse_ident(); !v) return std::unexpected(std::move(v.error()));
    src.leave();
    d = src.peek();
    if (d == '}') {
      src.eat();
      return {};
    }
    return std::unexpected(src.error(d == -1 ? "EOF while parsing an object" : "expected value"));
  }
  static void write(std::string& out, E e) { write_string_to(out, enum_name(e)); }
};

// ---- Records ------------------------------------------------------------------------

// Whether a member holds its type's default (used by `.omit_default()`): absent for an
// optional, false / 0 / the first enum value / empty text; other kinds are never default.
template <class T>
bool is_default_value(const T& v) {
  if constexpr (kIsOptional<T>) {
    return !v.has_value();
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    return v == T{};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else {
    return false;
  }
}

// Writes the members of one object: each member is a comma (unless first), the key, a
// colon and the value.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(&out) { out += '{'; }
  // Starts a member: the comma when needed, the key and the colon.
  void key(std::string_view k) {
    if (!first_) *out_ += ',';
    first_ = false;
    write_string_to(*out_, k);
    *out_ += ':';
  }
  template <class T>
  void field(std::string_view k, const T& v) {
    key(k);
    Codec<T>::write(*out_, v);
  }
  void close() { *out_ += '}'; }
  std::string& out() { return *out_; }

 private:
  std::string* out_;
  bool first_ = true;
};

// The member writers that every record writer shares.
inline void write_string_field(ObjectWriter& w, std::string_view key, std::string_view value) {
  w.key(key);
  write_string_to(w.out(), value);
}
inline void write_string_list_field(ObjectWriter& w, std::string_view key, const std::vector<std::string>& value) {
  w.field(key, value);
}
// Any value with a Codec: an enumeration's wire string, a nested record, a list, a map.
template <class T>
void write_value_field(ObjectWriter& w, std::string_view key, const T& value) {
  w.field(key, value);
}

template <JsonRecord T>
struct Codec<T> {
  static constexpr auto table = hook::record_table<T>();
  static constexpr std::size_t kSize = decltype(table)::size;

  static std::string expected() { return "struct " + std::string(table.name); }
  static std::string expected_array() {
    return "struct " + std::string(table.name) + " with " + std::to_string(kSize) + " elements";
  }

  template <std::size_t I = 0>
  static std::size_t index_of(std::string_view key) {
    if constexpr (I == kSize) {
      return kSize;
    } else {
      return std::get<I>(table.fields).key == key ? I : index_of<I + 1>(key);
    }
  }

  template <class Src, std::size_t I = 0>
  static Result<void> read_field(Src& src, std::size_t index, T& out) {
    if constexpr (I == kSize) {
      return {};
    } else {
      using F = std::tuple_element_t<I, std::remove_const_t<decltype(table.fields)>>;
      if (index == I) return Codec<typename F::Type>::read(src, out.*(F::member));
      return read_field<Src, I + 1>(src, index, out);
    }
  }

  template <class Src>
  static Result<void> read(Src& src, T& out) {
    int c = src.peek();
    if (c == -1) return std::unexpected(src.peek_error("EOF while parsing a value"));
    if (c == '{') return read_object(src, out);
    if (c == '[') return read_array(src, out);
    return std::unexpected(src.invalid_type(expected()));
  }

  template <class Src>
  static Result<void> read_object(Src& src, T& out) {
    if (auto r = src.enter(); !r) return r;
    src.eat();
    std::array<bool, kSize> seen{};
    bool first = true;
    for (;;) {
      auto more = key_next(src, first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      auto k = src.parse_str();
      if (!k) return std::unexpected(std::move(k.error()));
      std::size_t index = index_of(*k);
      if (index < kSize) {
        if (seen[index]) {
          std::string message = duplicate_field_message(*k);
          src.peek();
          return std::unexpected(src.custom(std::move(message)));
        }
        seen[index] = true;
      }
      if (auto r = expect_colon(src); !r) return r;
      if (index < kSize) {
        if (auto r = read_field(src, index, out); !r) return r;
      } else {
        if (auto r = src.skip_value(); !r) return r;
      }
    }
    src.eat();  // '}'
    src.leave();
    std::string_view missing;
    std::apply(
        [&](const auto&... f) {
          std::size_t i = 0;
          ((missing.empty() && !seen[i] && f.presence == Presence::Required ? (missing = f.key, ++i) : ++i), ...);
        },
        table.fields);
    if (!missing.empty()) return std::unexpected(src.custom(missing_field_message(missing)));
    return {};
  }

  template <class Src>
  static Result<void> read_array(Src& src, T& out) {
    if (auto r = src.enter(); !r) return r;
    src.eat();
    bool first = true;
    Result<void> result;
    bool done = false;
    std::size_t i = 0;
    auto one = [&](const auto& f) {
      if (done) return;
      auto more = seq_next(src, first);
      if (!more) {
        result = std::unexpected(std::move(more.error()));
        done = true;
      } else if (*more) {
        using F = std::remove_cvref_t<decltype(f)>;
        if (auto r = Codec<typename F::Type>::read(src, out.*(F::member)); !r) {
          result = std::move(r);
          done = true;
        }
      } else if (f.presence == Presence::Required) {
        src.eat();  // ']'
        result = std::unexpected(src.custom(invalid_length_message(i, expected_array())));
        done = true;
      }
      ++i;
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, table.fields);
    if (done) return result;
    src.leave();
    return end_seq(src);
  }

  static void write(std::string& out, const T& v) {
    ObjectWriter w(out);
    std::apply([&](const auto&... f) { (write_member(w, f, v), ...); }, table.fields);
    w.close();
  }

  template <class F>
  static void write_member(ObjectWriter& w, const F& f, const T& v) {
    const auto& m = v.*(F::member);
    if constexpr (kIsOptional<typename F::Type>) {
      if (!m) return;
    }
    if (f.skip_default && is_default_value(m)) return;
    w.field(f.key, m);
  }
};

// ---- Entry points -------------------------------------------------------------------

// Reads a T from JSON text holding exactly one value (whitespace around it allowed).
template <class T>
Result<T> read_text(std::string_view text) {
  TextSource src(text);
  T out{};
  if (auto r = Codec<T>::read(src, out); !r) return std::unexpected(std::move(r.error()));
  if (auto r = src.finish(); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// Reads a T from a Value already built; failures have no position.
template <class T>
Result<T> read_value(const Value& v) {
  ValueSource src(v);
  T out{};
  if (auto r = Codec<T>::read(src, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

// Appends the compact JSON text of `v`.
template <class T>
void write_text_to(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}

// The compact JSON text of `v`.
template <class T>
std::string write_text(const T& v) {
  std::string out;
  Codec<T>::write(out, v);
  return out;
}

}  // namespace brenvik::json
