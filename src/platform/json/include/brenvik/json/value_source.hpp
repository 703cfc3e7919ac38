#pragma once
// ValueSource: the pull-token source over an already-built Value, with the protocol of
// TextSource (text_source.hpp), so that the record readers of record.hpp read a record
// from a Value exactly as from text. It walks the value without copying it: containers
// yield synthetic tokens ('[' ',' ']' '{' '"' ':' '}'), scalars yield their first byte
// ('n' 't' 'f' '0' '"'). Failures carry no position. Object members come in key order and
// a key is never repeated. The Value must outlive the source; one thread at a time.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/json/messages.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/value.hpp"

namespace brenvik::json {

class ValueSource {
 public:
  static constexpr bool kHasPositions = false;

  explicit ValueSource(const Value& root) : root_(&root) {}
  ValueSource(const ValueSource&) = delete;
  ValueSource& operator=(const ValueSource&) = delete;

  int peek() const noexcept {
    if (stack_.empty()) return root_done_ ? -1 : first_byte(*root_);
    const Frame& f = stack_.back();
    if (!f.object) {
      const Array& a = f.v->as_array();
      if (f.state == State::AfterValue) return f.index < a.size() ? ',' : ']';
      return f.index < a.size() ? first_byte(a[f.index]) : ']';
    }
    const Object& o = f.v->as_object();
    switch (f.state) {
      case State::Start: return f.it != o.end() ? '"' : '}';
      case State::AfterComma: return '"';
      case State::AfterKey: return ':';
      case State::BeforeValue: return first_byte(f.it->second);
      case State::AfterValue: return f.it != o.end() ? ',' : '}';
    }
    return -1;
  }

  void eat() {
    int c = peek();
    if (c == '[' || c == '{') {
      const Value* v = current();
      stack_.push_back(Frame{v, c == '{', State::Start, 0, c == '{' ? v->as_object().begin() : Object::const_iterator{}});
      return;
    }
    if (c == ']' || c == '}') {
      stack_.pop_back();
      consumed();
      return;
    }
    Frame& f = stack_.back();
    f.state = c == ',' ? State::AfterComma : State::BeforeValue;  // ',' or ':'
  }

  Result<std::string_view> parse_str() {
    if (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.object && (f.state == State::Start || f.state == State::AfterComma)) {
        f.state = State::AfterKey;
        return std::string_view(f.it->first);
      }
    }
    std::string_view s = current()->as_string();
    consumed();
    return s;
  }
  Result<Value> parse_number() { return take(); }
  Result<Value> parse_ident() { return take(); }
  Result<Value> parse_value() { return take(); }
  Result<void> skip_value() {
    consumed();
    return {};
  }

  Result<void> enter() { return {}; }
  void leave() noexcept {}

  JsonError invalid_type(std::string_view expected) const {
    return JsonError{invalid_type_message(unexpected_text(*current()), expected), std::nullopt};
  }
  JsonError error(std::string message) const { return JsonError{std::move(message), std::nullopt}; }
  JsonError peek_error(std::string message) const { return error(std::move(message)); }
  JsonError custom(std::string message) const { return error(std::move(message)); }
  Result<void> finish() { return {}; }

 private:
  enum class State : unsigned char { Start, AfterComma, AfterKey, BeforeValue, AfterValue };
  struct Frame {
    const Value* v;
    bool object;
    State state;
    std::size_t index;
    Object::const_iterator it;
  };

  static int first_byte(const Value& v) noexcept {
    switch (v.kind()) {
      case Kind::Null: return 'n';
      case Kind::Bool: return v.as_bool() ? 't' : 'f';
      case Kind::UInt:
      case Kind::Int:
      case Kind::Float: return '0';
      case Kind::String: return '"';
      case Kind::Array: return '[';
      case Kind::Object: return '{';
    }
    return 'n';
  }
  // The value the next token belongs to.
  const Value* current() const {
    if (stack_.empty()) return root_;
    const Frame& f = stack_.back();
    return f.object ? &f.it->second : &f.v->as_array()[f.index];
  }
  void consumed() {
    if (stack_.empty()) {
      root_done_ = true;
      return;
    }
    Frame& f = stack_.back();
    if (f.object) {
      ++f.it;
    } else {
      ++f.index;
    }
    f.state = State::AfterValue;
  }
  Result<Value> take() {
    Value v = *current();
    consumed();
    return v;
  }

  const Value* root_;
  bool root_done_ = false;
  std::vector<Frame> stack_;
};

}  // namespace brenvik::json
