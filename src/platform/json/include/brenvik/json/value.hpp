#pragma once
// The generic JSON value of the whole engine.
//
// A Value is null, a boolean, an unsigned 64-bit integer, a negative 64-bit integer, a
// 64-bit float, a string, an array or an object whose members are kept sorted by key in
// byte order. A Value is 16 bytes: the kind and either the number itself or one pointer to
// a payload. Arrays and objects are contiguous: an array is one block of Values, an object
// one block of key/value pairs in key order, found by binary search. Payloads are shared
// between copies of a Value (reference counted); the mutating accessors copy a payload
// only when it is shared, so a copy of a large value costs one reference-count increment.
// Every payload is freed when the last Value holding it dies. A string's text lies in its
// payload block; a key of up to 16 bytes lies in the member itself. The payloads and long
// keys of a document read from text share that document's arena (arena.hpp), which goes
// back whole when its last payload dies; when the document's root dies while no part of
// it was ever shared or changed, the arena goes back in one step without a visit of the
// tree. Payloads built or changed afterwards come from malloc.
//
// A Value may be read from several threads at once; mutating one Value while another
// thread reads a copy is safe, mutating one Value from two threads is not. A standalone
// Array or Object (not inside a Value) is a plain container with value semantics: copying
// it copies its elements (which themselves share their payloads).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace brenvik::json {

class Value;
class TextSource;
class ObjectBuilder;

namespace detail {
struct ValueAccess;  // the writer's unchecked view of a Value (writer.cpp)
struct Teardown;     // the freeing of a whole tree (value.cpp)
class Arena;
class ValueStack;    // the reader's stack of open containers' values (text_source.hpp)
}  // namespace detail

// An object key: read-only bytes, read as a std::string_view (implicitly converted, or
// through view()). Up to 16 bytes sit inside the key; a longer key has a block of its own,
// from the heap or, for a key read from text, from its document's arena. A Key relocates
// bit for bit. Copying a key copies its text.
class Key {
 public:
  Key() noexcept : size_(0), where_(kInline) {}
  Key(std::string_view text);
  Key(const char* text) : Key(std::string_view(text)) {}
  Key(const std::string& text) : Key(std::string_view(text)) {}
  Key(const Key& other) : Key(other.view()) {}
  Key(Key&& other) noexcept {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(Key));
    other.size_ = 0;
    other.where_ = kInline;
  }
  Key& operator=(const Key&) = delete;
  Key& operator=(Key&&) = delete;
  ~Key() {
    if (where_ != kInline) release();
  }

  const char* data() const noexcept { return where_ == kInline ? inline_ : ptr_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t length() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return std::string_view(data(), size_); }
  operator std::string_view() const noexcept { return view(); }
  operator std::string() const { return std::string(view()); }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size_; }
  char operator[](std::size_t i) const noexcept { return data()[i]; }
  bool starts_with(std::string_view prefix) const noexcept { return view().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const noexcept { return view().ends_with(suffix); }
  std::string_view substr(std::size_t pos, std::size_t n = std::string_view::npos) const { return view().substr(pos, n); }
  std::size_t find(std::string_view s, std::size_t pos = 0) const noexcept { return view().find(s, pos); }
  std::size_t find(char c, std::size_t pos = 0) const noexcept { return view().find(c, pos); }

  // One comparison against a view serves keys, std::strings and literals alike.
  friend bool operator==(const Key& a, std::string_view b) noexcept { return a.view() == b; }
  friend auto operator<=>(const Key& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend std::string operator+(const Key& a, std::string_view b) { return std::string(a.view()).append(b); }
  friend std::string operator+(std::string_view a, const Key& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const Key& a, char b) { return std::string(a.view()) + b; }

 private:
  friend struct detail::Teardown;
  friend class Object;
  static constexpr std::uint8_t kInline = 0, kHeap = 1, kArena = 2, kArenaLarge = 3;
  static constexpr std::size_t kInlineBytes = 16;
  // A key read from text: a long one's bytes from `arena` (may be nullptr).
  static Key in(detail::Arena* arena, std::string_view text);
  void release() noexcept;
  union {
    char inline_[kInlineBytes];
    const char* ptr_;
  };
  std::uint32_t size_;
  std::uint8_t where_;
};
static_assert(sizeof(Key) == 24);

struct Member;

namespace detail {
// In front of every array and object payload: the number of holders and the element
// count and capacity. 16 bytes, so that a block of Values may carry it in its first slot.
struct Header {
  std::atomic<std::uint32_t> refs;
  std::uint32_t size;
  std::uint32_t capacity;
  std::uint32_t in_arena;  // 0: from malloc; 1: from a document's arena (arena.hpp); 2: a large block of one
};
static_assert(sizeof(Header) == 16);

// A string payload: the text follows the block, or for a large string moved in from a
// std::string, lives in that std::string, placed after the block.
struct StringBlock {
  std::atomic<std::uint32_t> refs;
  std::uint32_t in_arena;  // as Header's
  std::uint32_t moved_in;  // 1: `text` points into the std::string after the block
  std::uint32_t reserved;
  std::size_t size;
  const char* text;
};
static_assert(sizeof(StringBlock) == 32);

// Releases one holder's share; true when it was the last (the caller then frees).
inline bool release_share(std::atomic<std::uint32_t>& refs) noexcept {
  // A sole holder cannot race with a copy (copying needs a holder), so no atomic
  // read-modify-write is needed then.
  if (refs.load(std::memory_order_acquire) == 1) return true;
  return refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}
inline void add_share(std::atomic<std::uint32_t>& refs) noexcept { refs.fetch_add(1, std::memory_order_relaxed); }

[[noreturn]] void container_too_long();  // throws std::length_error
void* allocate_block(std::size_t bytes);  // malloc, throwing std::bad_alloc on failure
void* reallocate_block(void* p, std::size_t bytes);
void free_header(Header* h) noexcept;    // to its arena or to malloc
void free_string(StringBlock* s) noexcept;
// A payload of a document read from text gains a holder outside its tree or may change.
void touch_arena(const void* block) noexcept;
StringBlock* new_string(std::string_view text, Arena* arena);
StringBlock* new_string_moved(std::string&& text);
struct ShareTag {};
}  // namespace detail

// A JSON array: a vector of Values in one block (header and elements together), grown by
// reallocation. The interface is std::vector's.
class Array {
 public:
  using value_type = Value;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Value&;
  using const_reference = const Value&;
  using pointer = Value*;
  using const_pointer = const Value*;
  using iterator = Value*;
  using const_iterator = const Value*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  Array() noexcept = default;
  Array(std::initializer_list<Value> items);
  explicit Array(size_type n);
  Array(size_type n, const Value& v);
  template <class It, class = typename std::iterator_traits<It>::iterator_category>
  Array(It first, It last) {
    for (; first != last; ++first) emplace_back(*first);
  }
  Array(const Array& other);
  Array(Array&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Array& operator=(const Array& other);
  Array& operator=(Array&& other) noexcept;
  ~Array();

  size_type size() const noexcept { return h_ ? h_->size : 0; }
  size_type capacity() const noexcept { return h_ ? h_->capacity : 0; }
  bool empty() const noexcept { return size() == 0; }
  Value* data() noexcept;
  const Value* data() const noexcept;
  iterator begin() noexcept { return data(); }
  iterator end() noexcept;
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept;
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
  Value& operator[](size_type i) noexcept;
  const Value& operator[](size_type i) const noexcept;
  Value& at(size_type i);
  const Value& at(size_type i) const;
  Value& front() noexcept;
  const Value& front() const noexcept;
  Value& back() noexcept;
  const Value& back() const noexcept;

  void reserve(size_type n);
  void shrink_to_fit();
  void resize(size_type n);
  void resize(size_type n, const Value& v);
  void clear() noexcept;
  void push_back(const Value& v);
  void push_back(Value&& v);
  template <class... A>
  Value& emplace_back(A&&... args);
  void pop_back() noexcept;
  iterator insert(const_iterator pos, Value v);
  template <class It, class = typename std::iterator_traits<It>::iterator_category>
  iterator insert(const_iterator pos, It first, It last);
  iterator erase(const_iterator pos);
  iterator erase(const_iterator first, const_iterator last);
  void swap(Array& other) noexcept { std::swap(h_, other.h_); }

  // Moves the elements from index `first` on into a new Array of exactly that many, and
  // cuts this one back to `first` elements. With `first` 0 the new Array takes this one's
  // block, trimmed to size, and this one is left empty; with `first` == size() it is
  // empty and this one unchanged. Throws std::out_of_range when `first` > size(), as
  // std::string::substr does.
  Array split_off(size_type first);

  friend bool operator==(const Array& a, const Array& b) noexcept;

 private:
  friend class Value;
  friend class TextSource;
  friend class detail::ValueStack;
  friend struct detail::Teardown;
  Array(detail::ShareTag, detail::Header* h) noexcept : h_(h) {
    if (h_) {
      detail::add_share(h_->refs);
      if (h_->in_arena) detail::touch_arena(h_);
    }
  }
  void grow_to(size_type n);
  void destroy() noexcept;
  iterator insert_moved(difference_type at, Array& items);

  detail::Header* h_ = nullptr;
};

// A JSON object: members kept sorted by key in byte order, in one block, found by binary
// search. The interface is std::map's (find, at, operator[], emplace, try_emplace,
// insert_or_assign, erase, count, contains, iteration in key order over pairs with
// .first and .second); inserting keeps the order, at a cost linear in the members that
// follow the new key (appending in key order is constant, and so is emplace_hint at the
// right place). To build a large object from input in any order, use ObjectBuilder.
class Object {
 public:
  using key_type = Key;
  using mapped_type = Value;
  using value_type = Member;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Member&;
  using const_reference = const Member&;
  using iterator = Member*;
  using const_iterator = const Member*;

  Object() noexcept = default;
  // Repeated keys keep the first, as std::map does.
  Object(std::initializer_list<Member> members);
  template <class It, class = typename std::iterator_traits<It>::iterator_category>
  Object(It first, It last) {
    for (; first != last; ++first) emplace(std::string_view(first->first), first->second);
  }
  Object(const Object& other);
  Object(Object&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  size_type size() const noexcept { return h_ ? h_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept;
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept;
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

  iterator lower_bound(std::string_view key) noexcept;
  const_iterator lower_bound(std::string_view key) const noexcept;
  iterator find(std::string_view key) noexcept;
  const_iterator find(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept;
  size_type count(std::string_view key) const noexcept { return contains(key) ? 1 : 0; }
  // Throws std::out_of_range when the key is absent.
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;
  Value& operator[](std::string_view key);

  template <class K, class... A>
  std::pair<iterator, bool> try_emplace(K&& key, A&&... args);
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    return try_emplace(std::forward<K>(key), std::forward<V>(value));
  }
  std::pair<iterator, bool> insert(Member m);
  // As std::map's: constant time when the key belongs right before `hint` (so appending
  // keys in order with hint end() is linear), else as try_emplace.
  template <class K, class V>
  iterator emplace_hint(const_iterator hint, K&& key, V&& value);
  template <class K, class V>
  std::pair<iterator, bool> insert_or_assign(K&& key, V&& value);
  // insert_or_assign of every member of `other`, in one pass over both: linear, however
  // the keys interleave.
  void assign_all(const Object& other);
  size_type erase(std::string_view key);
  iterator erase(const_iterator pos);
  iterator erase(const_iterator first, const_iterator last);
  void clear() noexcept;
  void reserve(size_type n);
  void swap(Object& other) noexcept { std::swap(h_, other.h_); }

  friend bool operator==(const Object& a, const Object& b) noexcept;

 private:
  friend class Value;
  friend class TextSource;
  friend struct detail::Teardown;
  friend class ObjectBuilder;
  Object(detail::ShareTag, detail::Header* h) noexcept : h_(h) {
    if (h_) {
      detail::add_share(h_->refs);
      if (h_->in_arena) detail::touch_arena(h_);
    }
  }
  Member* data() noexcept;
  const Member* data() const noexcept;
  iterator insert_at(iterator pos, std::string_view key, Value v);
  void relocate_to(size_type capacity);
  void destroy() noexcept;
  // The reader's bulk build: n members from keys[i] and values[i] (moved from), in any key
  // order; a repeated key keeps its last value.
  static Object from_members(const std::string_view* keys, Value* values, size_type n, detail::Arena* arena);

  detail::Header* h_ = nullptr;
};

// Gathers the members of one object in any key order, then builds the object at n log n
// cost: the keys are ordered once, and of a repeated key the member added last is kept.
// For objects that grow member by member from input, where Object's own inserts would
// move the members after each new key. Used by one thread at a time.
class ObjectBuilder {
 public:
  void reserve(std::size_t members);
  // Adds a member; the key's text is copied.
  void add(std::string_view key, Value value);
  std::size_t size() const noexcept { return ends_.size(); }
  bool empty() const noexcept { return ends_.empty(); }
  // The key of the i-th member added; the view is valid until the next add.
  std::string_view key(std::size_t i) const noexcept {
    std::size_t from = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(keys_).substr(from, ends_[i] - from);
  }
  // The object of the members added; the builder is left empty.
  Object build();

 private:
  std::string keys_;               // every key's text, one after another
  std::vector<std::size_t> ends_;  // where each key ends in keys_
  Array values_;
};

enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

class Value {
 public:
  Value() noexcept : kind_(Kind::Null) { u_.u = 0; }
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept : kind_(Kind::Bool) {
    u_.u = 0;
    u_.b = b;
  }
  // Integers choose their kind by sign: non-negative values are UInt, negative ones Int.
  Value(int v) noexcept : Value(static_cast<long long>(v)) {}
  Value(long v) noexcept : Value(static_cast<long long>(v)) {}
  Value(long long v) noexcept {
    if (v < 0) {
      kind_ = Kind::Int;
      u_.i = v;
    } else {
      kind_ = Kind::UInt;
      u_.u = static_cast<std::uint64_t>(v);
    }
  }
  Value(unsigned v) noexcept : Value(static_cast<unsigned long long>(v)) {}
  Value(unsigned long v) noexcept : Value(static_cast<unsigned long long>(v)) {}
  Value(unsigned long long v) noexcept : kind_(Kind::UInt) { u_.u = v; }
  Value(double v) noexcept : kind_(Kind::Float) { u_.f = v; }
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(std::string_view s) : kind_(Kind::String) { u_.s = detail::new_string(s, nullptr); }
  Value(const std::string& s) : Value(std::string_view(s)) {}
  // A large string's buffer is taken over rather than copied.
  Value(std::string&& s) : kind_(Kind::String) { u_.s = detail::new_string_moved(std::move(s)); }
  Value(const Key& k) : Value(k.view()) {}
  Value(Array a) noexcept : kind_(Kind::Array) { new (&u_.a) Array(std::move(a)); }
  Value(Object o) noexcept : kind_(Kind::Object) { new (&u_.o) Object(std::move(o)); }

  Value(const Value& other) noexcept { copy_from(other); }
  // A Value is relocated bit for bit: every payload is one pointer, owned by the bits.
  Value(Value&& other) noexcept { take_bits(other); }
  Value& operator=(const Value& other) noexcept {
    if (this != &other) {
      Value copy(other);
      if (kind_ >= Kind::String) release();
      take_bits(copy);
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      Value moved(std::move(other));
      if (kind_ >= Kind::String) release();
      take_bits(moved);
    }
    return *this;
  }
  ~Value() {
    if (kind_ >= Kind::String) release();
  }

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
  // The text, valid while this Value (or another holder of its payload) lives unchanged.
  std::string_view as_string() const;
  const Array& as_array() const;
  const Object& as_object() const;

  // Mutable access: copies the payload first when another Value shares it. (A string is
  // changed by assigning a new one.)
  Array& mut_array();
  Object& mut_object();

  // Object member lookup; nullptr when this is not an object or has no such key.
  const Value* find(std::string_view key) const;
  // Sets an object member (this must be an object; a null Value becomes an empty object).
  void set(std::string_view key, Value v);
  // Appends to an array (this must be an array; a null Value becomes an empty array).
  void push_back(Value v);

  // Number of elements of an array or members of an object; 0 otherwise.
  std::size_t size() const noexcept;

  // Structural equality. Numbers compare by kind and value: 1 (UInt) and 1.0 (Float) differ.
  friend bool operator==(const Value& a, const Value& b) noexcept;

  // True when both share one payload: a cheap identity check.
  bool shares_payload_with(const Value& other) const noexcept {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
      case Kind::String: return u_.s == other.u_.s;
      case Kind::Array: return u_.a.h_ != nullptr && u_.a.h_ == other.u_.a.h_;
      case Kind::Object: return u_.o.h_ != nullptr && u_.o.h_ == other.u_.o.h_;
      default: return false;
    }
  }

 private:
  friend struct detail::ValueAccess;
  friend struct detail::Teardown;
  friend class TextSource;
  // The reader's string: its block from `arena` (may be nullptr).
  static Value string_in(detail::Arena* arena, std::string_view text);
  void copy_from(const Value& other) noexcept {
    kind_ = other.kind_;
    switch (kind_) {
      case Kind::String:
        u_.s = other.u_.s;
        detail::add_share(u_.s->refs);
        if (u_.s->in_arena) detail::touch_arena(u_.s);
        break;
      case Kind::Array: new (&u_.a) Array(detail::ShareTag{}, other.u_.a.h_); break;
      case Kind::Object: new (&u_.o) Object(detail::ShareTag{}, other.u_.o.h_); break;
      default: u_.u = other.u_.u; break;
    }
  }
  void release() noexcept;
  // Takes `other`'s kind and payload and leaves it null. The kind and the payload are
  // copied as the two stores that made them (not as one 16-byte copy), so that a Value
  // just built is read back from the store buffer without a stall.
  void take_bits(Value& other) noexcept {
    kind_ = other.kind_;
    std::memcpy(static_cast<void*>(&u_), static_cast<const void*>(&other.u_), sizeof(u_));
    other.kind_ = Kind::Null;
  }

  Kind kind_;
  union Payload {
    Payload() noexcept {}
    ~Payload() {}
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double f;
    detail::StringBlock* s;
    Array a;
    Object o;
  } u_;
};
static_assert(sizeof(Value) == 16);

// One object member. The key is read-only: the members stay in key order.
struct Member {
  const Key first;
  Value second;
  friend bool operator==(const Member&, const Member&) = default;
};
static_assert(sizeof(Member) == 40);

// ---- inline members that need Value complete ----

inline Value* Array::data() noexcept { return h_ ? reinterpret_cast<Value*>(h_ + 1) : nullptr; }
inline const Value* Array::data() const noexcept { return h_ ? reinterpret_cast<const Value*>(h_ + 1) : nullptr; }
inline Array::iterator Array::end() noexcept { return data() + size(); }
inline Array::const_iterator Array::end() const noexcept { return data() + size(); }
inline Value& Array::operator[](size_type i) noexcept { return data()[i]; }
inline const Value& Array::operator[](size_type i) const noexcept { return data()[i]; }
inline Value& Array::front() noexcept { return data()[0]; }
inline const Value& Array::front() const noexcept { return data()[0]; }
inline Value& Array::back() noexcept { return data()[size() - 1]; }
inline const Value& Array::back() const noexcept { return data()[size() - 1]; }
inline Array::iterator Array::erase(const_iterator pos) { return erase(pos, pos + 1); }
template <class It, class>
Array::iterator Array::insert(const_iterator pos, It first, It last) {
  difference_type at = pos - begin();
  Array tail(first, last);
  return insert_moved(at, tail);
}

inline Member* Object::data() noexcept { return h_ ? reinterpret_cast<Member*>(h_ + 1) : nullptr; }
inline const Member* Object::data() const noexcept { return h_ ? reinterpret_cast<const Member*>(h_ + 1) : nullptr; }
inline Object::iterator Object::end() noexcept { return data() + size(); }
inline Object::const_iterator Object::end() const noexcept { return data() + size(); }
inline bool Object::contains(std::string_view key) const noexcept { return find(key) != end(); }
template <class K, class... A>
std::pair<Object::iterator, bool> Object::try_emplace(K&& key, A&&... args) {
  std::string_view k = std::string_view(key);
  iterator it = lower_bound(k);
  if (it != end() && std::string_view(it->first) == k) return {it, false};
  return {insert_at(it, k, Value(std::forward<A>(args)...)), true};
}

template <class... A>
Value& Array::emplace_back(A&&... args) {
  Value v(std::forward<A>(args)...);
  size_type n = size();
  if (n == capacity()) grow_to(n + 1);
  Value* slot = data() + n;
  new (slot) Value(std::move(v));
  ++h_->size;
  return *slot;
}

inline void Array::push_back(Value&& v) { emplace_back(std::move(v)); }
inline void Array::push_back(const Value& v) { emplace_back(v); }

inline Array::~Array() {
  if (h_ && detail::release_share(h_->refs)) destroy();
}

inline Object::~Object() {
  if (h_ && detail::release_share(h_->refs)) destroy();
}

template <class K, class V>
Object::iterator Object::emplace_hint(const_iterator hint, K&& key, V&& value) {
  std::string_view k = std::string_view(key);
  auto at = begin() + (hint - begin());
  bool after_prev = at == begin() || std::string_view(at[-1].first) < k;
  bool before_next = at == end() || k < std::string_view(at->first);
  if (!(after_prev && before_next)) return try_emplace(std::forward<K>(key), std::forward<V>(value)).first;
  return insert_at(at, k, Value(std::forward<V>(value)));
}

template <class K, class V>
std::pair<Object::iterator, bool> Object::insert_or_assign(K&& key, V&& value) {
  std::string_view k = std::string_view(key);
  iterator it = lower_bound(k);
  if (it != end() && std::string_view(it->first) == k) {
    it->second = Value(std::forward<V>(value));
    return {it, false};
  }
  return {insert_at(it, k, Value(std::forward<V>(value))), true};
}

}  // namespace brenvik::json
