#pragma once
// TextSource: the pull-token source over JSON text that every text reader of the engine
// uses (the generic parse, and the record readers of record.hpp). It hands out one token
// at a time and knows the byte offset, from which a failure's line and column are worked
// out only when a failure is built.
//
// The token protocol, shared with ValueSource (value_source.hpp), so that one record
// reader serves both:
//   peek()        skips whitespace; the next byte, or -1 at the end of the text.
//   eat()         takes the peeked structural byte ([ ] { } , :).
//   parse_str()   after peek() == '"': the string (a key or a value), escapes resolved.
//   parse_number()after peek() == '-' or a digit: the number as a UInt, Int or Float Value.
//   parse_ident() after peek() == 'n', 't' or 'f': the literal; true/false/null as a Value.
//   parse_value() a whole generic value (any depth up to the limit), iteratively.
//   skip_value()  a whole value read over and dropped, iteratively, without depth limit.
//   enter()/leave() around each array or object: the nesting limit.
//   invalid_type(expected) the "invalid type: {}, expected {}" failure for the value here.
//   error()/peek_error()/custom() build failures at the current position.
// A TextSource is used by one thread at a time; the text must outlive it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/json/reader.hpp"
#include "brenvik/json/value.hpp"

namespace brenvik::json {

namespace detail {
// The reader's stack of finished values whose container is still open. Its block keeps
// room in front for the prefix and header of a large array of a document, so that a large
// array closing on the stack is handed to the document where it lies instead of being
// copied out while the stack still holds it. Used by one reader.
class ValueStack {
 public:
  ValueStack() noexcept = default;
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;
  ~ValueStack() { clear(); }

  std::size_t size() const noexcept { return size_; }
  Value* data() noexcept { return values_; }
  void push_back(Value&& v) {
    if (size_ == capacity_) grow();
    new (values_ + size_) Value(std::move(v));
    ++size_;
  }
  // Destroys the values from `n` on (n <= size()).
  void truncate(std::size_t n) noexcept;
  // Destroys every value and frees the block.
  void clear() noexcept;
  // The values from `first` on (first < size()), moved into one array of the document of
  // `arena` (not null); the stack keeps the values before `first`. A large array takes the
  // stack's block, and the stack goes on in a fresh one.
  Array take_tail(std::size_t first, Arena* arena);

 private:
  void grow();

  char* raw_ = nullptr;  // the block from malloc; the values follow the room in front
  Value* values_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t next_capacity_ = 0;  // of the block after one was handed over
};
}  // namespace detail

class TextSource {
 public:
  static constexpr bool kHasPositions = true;

  explicit TextSource(std::string_view text) noexcept
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}
  TextSource(const TextSource&) = delete;
  TextSource& operator=(const TextSource&) = delete;

  int peek() noexcept {
    while (p_ != end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++p_;
        continue;
      }
      return c;
    }
    return -1;
  }
  void eat() noexcept { ++p_; }

  // The string at '"'. The view is valid until the next call on this source.
  Result<std::string_view> parse_str();
  Result<Value> parse_number();
  Result<Value> parse_ident();
  Result<Value> parse_value();
  Result<void> skip_value();

  Result<void> enter() {
    if (--remaining_depth_ == 0) return std::unexpected(peek_error("recursion limit exceeded"));
    return {};
  }
  void leave() noexcept { ++remaining_depth_; }

  // "invalid type: {found}, expected {expected}": takes a scalar to render it; an array or
  // object is named without being taken; a byte that starts no value gives "expected value".
  JsonError invalid_type(std::string_view expected);

  // A failure after the last byte taken (error) or at the byte looked at (peek_error).
  JsonError error(std::string message) const { return at(std::move(message), offset()); }
  JsonError peek_error(std::string message) const {
    std::size_t o = offset();
    return at(std::move(message), o < size() ? o + 1 : o);
  }
  // A failure decided by a reader above the syntax (missing field, invalid value, ...).
  JsonError custom(std::string message) const { return error(std::move(message)); }

  // Succeeds when only whitespace is left; else "trailing characters".
  Result<void> finish() {
    if (peek() != -1) return std::unexpected(peek_error("trailing characters"));
    return {};
  }

  std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }

 private:
  std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - begin_); }
  JsonError at(std::string message, std::size_t offset) const;
  // Scans a string body after the opening quote. With `keep`, the resolved text goes to
  // `out` (a view of the input when there are no escapes). Without, it is only checked.
  Result<void> scan_string(bool keep, std::string_view* out);
  Result<void> parse_escape();
  Result<void> scan_number(bool keep, Value* out);

  const char* begin_;
  const char* p_;
  const char* end_;
  int remaining_depth_ = kMaxDepth + 1;
  std::string scratch_;
  // Reused by parse_value: the elements and keys of the open containers.
  detail::ValueStack values_;
  // Keys are views of the text, or of escaped_keys_ for those with escapes.
  std::vector<std::string_view> keys_;
  std::deque<std::string> escaped_keys_;
};

}  // namespace brenvik::json
