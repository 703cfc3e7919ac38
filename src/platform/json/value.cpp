/*
 * Holds JSON values: strings in counted StringBlocks, and arrays and objects in counted Header
 * blocks with their elements laid out right after the header. A block's in_arena field records
 * where it came from (0 heap, 1 an arena chunk, 2 a large arena block), and that field picks how
 * it is freed. Objects keep their members sorted by key in byte order, so lookups are binary
 * searches and merges walk both sides in step. Teardown frees a tree once its last holder lets go,
 * and ValueStack hands the reader's parsed values over as Arrays. mut_array and mut_object copy a
 * shared block before handing it out for change.
 */
#include "brenvik/json/value.hpp"

#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "arena.hpp"
#include "brenvik/json/text_source.hpp"
#include "brenvik/platform/panic.hpp"

namespace brenvik::json {
namespace detail {

// Thrown wherever an element count would not fit the 32-bit size fields or a byte count would
// overflow.
void container_too_long() { throw std::length_error("JSON container too long"); }

// Like malloc, but throws instead of returning null; blocks from here are later released with
// std::free.
void* allocate_block(std::size_t bytes) {
  void* p = std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// On failure std::realloc leaves `p` allocated, so the caller still owns it when bad_alloc
// propagates.
void* reallocate_block(void* p, std::size_t bytes) {
  void* q = std::realloc(p, bytes);
  if (q == nullptr) throw std::bad_alloc();
  return q;
}

namespace {
// Strings at least this long that come as a std::string keep its buffer instead of a copy.
constexpr std::size_t kMoveInString = 256;
}  // namespace

// The in_arena tag picks the release path: 0 goes back to the heap, 1 to its arena chunk, and
// anything else is a large arena block.
void free_header(Header* h) noexcept {
  switch (h->in_arena) {
    case 0: std::free(h); break;
    case 1: Arena::release_block(h); break;
    default: Arena::free_large(h); break;
  }
}

// Called before an arena container is handed out for change.
void touch_arena(const void* block) noexcept { Arena::of(block)->touch(); }

namespace {
// A block of `bytes` for a document being read (arena may be nullptr); its kind of origin.
void* document_block(Arena* arena, std::size_t bytes, std::uint32_t* in_arena) {
  // Without an arena, every block comes from the heap and is tagged 0.
  if (arena == nullptr) {
    *in_arena = 0;
    return allocate_block(bytes);
  }
  *in_arena = bytes <= Arena::kMaxBlock ? 1 : 2;
  return bytes <= Arena::kMaxBlock ? arena->allocate(bytes) : arena->allocate_large(bytes);
}
}  // namespace

// The tag of a heap string is 0, and it may hold a moved-in std::string after its header that must
// be destroyed before the block is freed.
void free_string(StringBlock* s) noexcept {
  if (s->in_arena == 1) {
    Arena::release_block(s);
    return;
  }
  if (s->in_arena == 2) {
    Arena::free_large(s);
    return;
  }
  if (s->moved_in) std::destroy_at(reinterpret_cast<std::string*>(s + 1));
  std::free(s);
}

// Header and text share one block, with the text right after the header and a count of 1. For "ab"
// the block is sizeof(StringBlock) + 16 bytes. No terminating byte is written.
StringBlock* new_string(std::string_view text, Arena* arena) {
  // At least 16 bytes of room, which the writer may load whole for a short text.
  std::size_t bytes = sizeof(StringBlock) + std::max<std::size_t>(text.size(), 16);
  // Only a text near SIZE_MAX makes the addition wrap, and then the sum comes out smaller than the
  // text's size.
  if (bytes < text.size()) container_too_long();
  std::uint32_t in_arena = 0;
  auto* s = static_cast<StringBlock*>(document_block(arena, bytes, &in_arena));
  // The memory is raw, so the atomic counter must be constructed in place.
  new (&s->refs) std::atomic<std::uint32_t>(1);
  s->in_arena = in_arena;
  s->moved_in = 0;
  s->reserved = 0;
  s->size = text.size();
  char* out = reinterpret_cast<char*>(s + 1);
  // An empty view may have a null data pointer, which memcpy must not be given.
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  s->text = out;
  return s;
}

// Texts of 256 bytes or more keep their own std::string object, placed after the header, instead
// of being copied.
StringBlock* new_string_moved(std::string&& text) {
  // For example, a 100-byte text is copied into a plain heap block, exactly as new_string does
  // without an arena.
  if (text.size() < kMoveInString) return new_string(text, nullptr);
  auto* s = static_cast<StringBlock*>(allocate_block(sizeof(StringBlock) + sizeof(std::string)));
  new (&s->refs) std::atomic<std::uint32_t>(1);
  s->in_arena = 0;
  // Tells free_string to run the std::string destructor before freeing the block.
  s->moved_in = 1;
  s->reserved = 0;
  auto* owned = new (s + 1) std::string(std::move(text));
  s->size = owned->size();
  // The view points at the moved-in string's buffer, not at the bytes after the header.
  s->text = owned->data();
  return s;
}

// The freeing of a tree whose last holder let go. The blocks of one document's arena are
// counted as they die and handed back to the arena in one step at the end, instead of one
// atomic step each: the counted holds keep the arena alive until then. The arena is the
// first one met; blocks of any other arena or of the heap are freed one by one.
struct Teardown {
  // The one arena whose blocks are batched; it is fixed by the first arena block that counted()
  // sees.
  Arena* arena = nullptr;
  // Arena blocks retired but not yet given back; the arena pointer is non-null whenever this is
  // non-zero.
  std::size_t blocks = 0;

  // Runs after every drop is done; in destroy() the temporary lives to the end of its statement,
  // so the release happens before h_ is reset.
  ~Teardown() {
    if (blocks != 0) arena->release(blocks);
  }
  // Drops one share of `v`. Only when release_share reports that this was the last share are the
  // contents freed, recursively for containers.
  void drop(Value& v) noexcept {
    switch (v.kind_) {
      case Kind::String: {
        StringBlock* s = v.u_.s;
        if (!release_share(s->refs)) return;
        if (s->in_arena == 1 && counted(s)) {
          Arena::retire(s);
        } else {
          free_string(s);
        }
        return;
      }
      case Kind::Array:
        if (Header* h = v.u_.a.h_; h != nullptr && release_share(h->refs)) drop_values(h);
        return;
      case Kind::Object:
        if (Header* h = v.u_.o.h_; h != nullptr && release_share(h->refs)) drop_members(h);
        return;
      default: return;
    }
  }
  // The root of an untouched arena document is freed whole without visiting its elements.
  // Otherwise each element is dropped before the block itself goes.
  void drop_values(Header* h) noexcept {
    if (h->in_arena && whole(h)) return;
    auto* p = reinterpret_cast<Value*>(h + 1);
    for (std::uint32_t i = 0, n = h->size; i < n; ++i) drop(p[i]);
    finish(h);
  }
  // Keys in arena chunks are counted like blocks. Heap, inline and large-arena keys free
  // themselves through their destructor.
  void drop_members(Header* h) noexcept {
    if (h->in_arena && whole(h)) return;
    auto* p = reinterpret_cast<Member*>(h + 1);
    for (std::uint32_t i = 0, n = h->size; i < n; ++i) {
      const Key& k = p[i].first;
      if (k.where_ == Key::kArena && counted(k.ptr_)) {
        Arena::retire(const_cast<char*>(k.ptr_));
      } else {
        std::destroy_at(&k);
      }
      drop(p[i].second);
    }
    finish(h);
  }

 private:
  // True when the arena block at `block` is counted here rather than released now.
  bool counted(const void* block) noexcept {
    Arena* a = Arena::of(block);
    if (arena == nullptr) arena = a;
    if (a != arena) return false;
    ++blocks;
    return true;
  }
  // Only chunk blocks are batched; heap and large arena blocks are freed at once.
  void finish(Header* h) noexcept {
    if (h->in_arena == 1 && counted(h)) {
      Arena::retire(h);
    } else {
      free_header(h);
    }
  }
  // The root of an untouched document takes its whole arena along, unvisited.
  bool whole(const Header* h) noexcept {
    Arena* a = Arena::of(h);
    if (a == arena || !a->is_untouched_root(h)) return false;
    a->free_whole();
    return true;
  }
};

}  // namespace detail
namespace {

using detail::Header;

// Sizes and capacities live in uint32_t fields, so this bounds every count.
constexpr std::size_t kMaxElements = std::numeric_limits<std::uint32_t>::max();

// panic does not return, which is what lets the accessors below fall through after calling this.
[[noreturn]] void wrong_kind(const char* wanted) {
  panic(std::string("JSON value accessed as ") + wanted + " but holds another kind");
}

// The bytes of a block of `capacity` elements of T after its header, checked.
template <class T>
std::size_t block_bytes(std::size_t capacity) {
  // The second test keeps sizeof(Header) + capacity * sizeof(T) within size_t; the first keeps the
  // capacity within its 32-bit field.
  if (capacity > kMaxElements || capacity > (std::numeric_limits<std::size_t>::max() - sizeof(Header)) / sizeof(T))
    detail::container_too_long();
  return sizeof(Header) + capacity * sizeof(T);
}

// Capacity for at least `n` elements: doubling, from 4.
std::size_t grown(std::size_t have, std::size_t n) {
  if (n > kMaxElements) detail::container_too_long();
  std::size_t c = have < 4 ? 4 : have * 2;
  if (c < n) c = n;
  return c > kMaxElements ? kMaxElements : c;
}

// Returns an empty block with a count of 1, taken from `arena` when one is given and from the heap
// otherwise.
template <class T>
Header* new_block(std::size_t capacity, detail::Arena* arena = nullptr) {
  std::size_t bytes = block_bytes<T>(capacity);
  std::uint32_t in_arena = 0;
  auto* h = static_cast<Header*>(detail::document_block(arena, bytes, &in_arena));
  new (&h->refs) std::atomic<std::uint32_t>(1);
  h->size = 0;
  h->capacity = static_cast<std::uint32_t>(capacity);
  h->in_arena = in_arena;
  return h;
}

// Resizes a block to `capacity` elements of T, which relocate bit for bit; an arena block
// moves to the heap first.
template <class T>
Header* resize_block(Header* h, std::size_t capacity) {
  std::size_t bytes = block_bytes<T>(capacity);
  // An arena block cannot be reallocated, so the header and live elements are copied into a new
  // heap block and the old one is released through its tag.
  if (h->in_arena) {
    auto* fresh = static_cast<Header*>(detail::allocate_block(bytes));
    std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(h), sizeof(Header) + h->size * sizeof(T));
    // The copied header still carries the arena tag, which would send a later free down the wrong
    // path.
    fresh->in_arena = 0;
    detail::free_header(h);
    h = fresh;
  } else {
    // If this throws, `h` is still valid and unchanged.
    h = static_cast<Header*>(detail::reallocate_block(h, bytes));
  }
  h->capacity = static_cast<std::uint32_t>(capacity);
  return h;
}

// std::string_view compares char bytes as unsigned, the same order that key_before and key_prefix
// use.
inline bool less_key(const Member& m, std::string_view key) noexcept { return std::string_view(m.first) < key; }

// The first 8 bytes of `key` as a big-endian number, zero-padded: keys whose prefixes
// differ are in the order of their prefixes.
inline std::uint64_t key_prefix(std::string_view key) noexcept {
  std::uint64_t p = 0;
  std::size_t n = key.size() < 8 ? key.size() : 8;
  // Byte i lands in bits 56-8i. For "ab" that gives 0x61 << 56 | 0x62 << 48. "ab" and "ab\0" share
  // a prefix, so ties need a full comparison.
  for (std::size_t i = 0; i < n; ++i) p |= std::uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * i);
  return p;
}

// a < b in byte order; keys of one object mostly differ in their first byte.
inline bool key_before(std::string_view a, std::string_view b) noexcept {
  // The first-byte test is a shortcut that gives the same answer as the full comparison.
  if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

}  // namespace

// ---- Key ----

Key::Key(std::string_view text) : size_(0), where_(kInline) {
  // Keys longer than kInlineBytes go to a heap block tagged kHeap; shorter ones are copied into
  // the key itself.
  if (text.size() > kMaxElements) detail::container_too_long();
  if (text.size() > kInlineBytes) {
    char* p = static_cast<char*>(detail::allocate_block(text.size()));
    std::memcpy(p, text.data(), text.size());
    ptr_ = p;
    where_ = kHeap;
  } else if (!text.empty()) {
    std::memcpy(inline_, text.data(), text.size());
  }
  size_ = static_cast<std::uint32_t>(text.size());
}

// Used for keys read into a document. Short keys stay inline even with an arena; longer ones take
// an arena chunk (kArena) or a large arena block (kArenaLarge).
Key Key::in(detail::Arena* arena, std::string_view text) {
  if (arena == nullptr || text.size() <= kInlineBytes) return Key(text);
  if (text.size() > kMaxElements) detail::container_too_long();
  Key k;
  std::uint32_t in_arena = 0;
  char* p = static_cast<char*>(detail::document_block(arena, text.size(), &in_arena));
  std::memcpy(p, text.data(), text.size());
  k.ptr_ = p;
  k.size_ = static_cast<std::uint32_t>(text.size());
  k.where_ = in_arena == 1 ? kArena : kArenaLarge;
  return k;
}

// The where_ tag picks the release path.
void Key::release() noexcept {
  auto* p = const_cast<char*>(ptr_);
  switch (where_) {
    case kHeap: std::free(p); break;
    case kArena: detail::Arena::release_block(p); break;
    default: detail::Arena::free_large(p); break;
  }
}

// ---- Array ----

Array::Array(std::initializer_list<Value> items) {
  // Reserving once means the list's elements are appended without regrowth.
  reserve(items.size());
  for (const Value& v : items) emplace_back(v);
}

Array::Array(size_type n) { resize(n); }

Array::Array(size_type n, const Value& v) { resize(n, v); }

// A copy always lives in a new heap block, even when `other` is in an arena; each element is
// copy-constructed.
Array::Array(const Array& other) {
  if (other.empty()) return;
  h_ = new_block<Value>(other.size());
  Value* out = data();
  for (const Value& v : other) new (out++) Value(v);
  h_->size = other.h_->size;
}

// Copy-and-swap: the old contents are released when `copy` goes out of scope.
Array& Array::operator=(const Array& other) {
  if (this != &other) {
    Array copy(other);
    swap(copy);
  }
  return *this;
}

Array& Array::operator=(Array&& other) noexcept {
  if (this != &other) {
    Array moved(std::move(other));
    swap(moved);
  }
  return *this;
}

// Teardown batches the release of arena blocks; its temporary is destroyed at the end of this
// statement.
void Array::destroy() noexcept {
  detail::Teardown().drop_values(h_);
  h_ = nullptr;
}

// Values relocate bit for bit, so the block grows by reallocation (for large blocks the
// allocator remaps pages instead of copying them).
void Array::grow_to(size_type n) {
  // For example, capacity 4 and n 5 grows to 8, while a null block starts with room for 4.
  std::size_t c = grown(capacity(), n);
  if (!h_) {
    h_ = new_block<Value>(c);
    return;
  }
  h_ = resize_block<Value>(h_, c);
}

Value& Array::at(size_type i) {
  // Unlike indexing, this checks the bound and throws.
  if (i >= size()) throw std::out_of_range("JSON array index out of range");
  return data()[i];
}
const Value& Array::at(size_type i) const {
  if (i >= size()) throw std::out_of_range("JSON array index out of range");
  return data()[i];
}

// Grows to exactly `n`, unlike the doubling in grow_to.
void Array::reserve(size_type n) {
  if (n <= capacity()) return;
  if (n > kMaxElements) detail::container_too_long();
  if (!h_) {
    h_ = new_block<Value>(n);
    return;
  }
  h_ = resize_block<Value>(h_, n);
}

void Array::shrink_to_fit() {
  if (!h_ || h_->size == h_->capacity) return;
  // An empty array goes back to the null block instead of keeping a zero-capacity block.
  if (h_->size == 0) {
    detail::free_header(h_);
    h_ = nullptr;
    return;
  }
  h_ = resize_block<Value>(h_, h_->size);
}

void Array::resize(size_type n) { resize(n, Value()); }

void Array::resize(size_type n, const Value& v) {
  Value fill(v);  // `v` may be an element here, which growing moves
  size_type have = size();
  // Shrinking destroys the tail in place and keeps the capacity.
  if (n < have) {
    Value* p = data();
    for (size_type i = n; i < have; ++i) p[i].~Value();
    h_->size = static_cast<std::uint32_t>(n);
    return;
  }
  reserve(n);
  Value* p = data();
  for (size_type i = have; i < n; ++i) new (p + i) Value(fill);
  // With n == 0 on an empty array no block is ever made, so h_ may still be null.
  if (h_) h_->size = static_cast<std::uint32_t>(n);
}

// The block and its capacity stay; only the elements go.
void Array::clear() noexcept {
  if (!h_) return;
  Value* p = data();
  for (std::uint32_t i = 0, n = h_->size; i < n; ++i) p[i].~Value();
  h_->size = 0;
}

// Precondition: the array is not empty.
void Array::pop_back() noexcept {
  data()[h_->size - 1].~Value();
  --h_->size;
}

// The value is wrapped in a one-element array so that the relocation path in insert_moved is
// shared.
Array::iterator Array::insert(const_iterator pos, Value v) {
  difference_type at = pos - begin();
  Array one;
  one.emplace_back(std::move(v));
  return insert_moved(at, one);
}

// Relocates `items` into place at `at`; `items` is left empty.
Array::iterator Array::insert_moved(difference_type at, Array& items) {
  // Precondition: 0 <= at <= size().
  size_type n = items.size();
  size_type have = size();
  if (n == 0) return begin() + at;
  // Growth may move the block, so `p` is read only after it.
  if (have + n > capacity()) grow_to(have + n);
  Value* p = data();
  // Slides the tail up by n bitwise; memmove is needed because the ranges overlap.
  std::memmove(static_cast<void*>(p + at + n), static_cast<const void*>(p + at), (have - static_cast<size_type>(at)) * sizeof(Value));
  std::memcpy(static_cast<void*>(p + at), static_cast<const void*>(items.data()), n * sizeof(Value));
  h_->size = static_cast<std::uint32_t>(have + n);
  items.h_->size = 0;  // relocated: nothing left to destroy there
  return p + at;
}

// For example, erasing [1,3) of 5 destroys elements 1 and 2, slides 3 and 4 down to 1 and 2, and
// leaves a size of 3.
Array::iterator Array::erase(const_iterator first, const_iterator last) {
  Value* p = data();
  auto from = static_cast<size_type>(first - p);
  auto to = static_cast<size_type>(last - p);
  if (from == to) return p + from;
  for (size_type i = from; i < to; ++i) p[i].~Value();
  std::memmove(static_cast<void*>(p + from), static_cast<const void*>(p + to), (size() - to) * sizeof(Value));
  h_->size -= static_cast<std::uint32_t>(to - from);
  return p + from;
}

// Moves elements from `first` on into the returned array; this one keeps [0, first) and its
// capacity.
Array Array::split_off(size_type first) {
  Array out;
  size_type have = size();
  if (first > have) throw std::out_of_range("JSON array split past its end");
  if (first == 0) {
    // When everything moves, the whole block changes hands instead of being copied, then is
    // trimmed to size.
    out.h_ = std::exchange(h_, nullptr);
    out.shrink_to_fit();
    return out;
  }
  size_type n = have - first;
  if (n == 0) return out;
  out.h_ = new_block<Value>(n);
  // The values are relocated bitwise, so the size cut below keeps them from being destroyed twice.
  std::memcpy(static_cast<void*>(out.data()), static_cast<const void*>(data() + first), n * sizeof(Value));
  out.h_->size = static_cast<std::uint32_t>(n);
  h_->size = static_cast<std::uint32_t>(first);
  return out;
}

// ---- the reader's value stack ----

namespace detail {
namespace {
// In front of the stack's values: a large block's prefix, then an array header.
constexpr std::size_t kStackRoom = Arena::kLargePrefix + sizeof(Header);
// The values start kStackRoom bytes into the block, so this keeps them aligned.
static_assert(kStackRoom % alignof(Value) == 0);

// The room in front lets the whole buffer later become a large arena block with an array header,
// without copying (see take_tail).
char* stack_block(void* p, std::size_t capacity) {
  void* q = std::realloc(p, kStackRoom + capacity * sizeof(Value));
  if (q == nullptr) throw std::bad_alloc();
  return static_cast<char*>(q);
}
}  // namespace

// Doubles the capacity. After a handoff in take_tail, the first new block starts at least as large
// as the one given away.
void ValueStack::grow() {
  std::size_t c = grown(capacity_, capacity_ + 1);
  if (capacity_ == 0 && next_capacity_ > c) c = next_capacity_;
  raw_ = stack_block(raw_, c);
  values_ = reinterpret_cast<Value*>(raw_ + kStackRoom);
  capacity_ = c;
  next_capacity_ = 0;
}

// Destroys the values from `n` on; the buffer stays.
void ValueStack::truncate(std::size_t n) noexcept {
  for (std::size_t i = n; i < size_; ++i) values_[i].~Value();
  size_ = n;
}

// Destroys all values and frees the buffer, leaving the stack as if newly made.
void ValueStack::clear() noexcept {
  truncate(0);
  std::free(raw_);
  raw_ = nullptr;
  values_ = nullptr;
  capacity_ = 0;
  next_capacity_ = 0;
}

// Pops the values from `first` up to the top into an Array, either by copying them or by giving
// the whole buffer to `arena`.
Array ValueStack::take_tail(std::size_t first, Arena* arena) {
  Array out;
  const std::size_t n = size_ - first;
  // A small array is copied into the document's chunks. So is a large one no longer than
  // the values before it, into a block of its own: the copy is then the smaller move.
  if (sizeof(Header) + n * sizeof(Value) <= Arena::kMaxBlock || first >= n) {
    out.h_ = new_block<Value>(n, arena);
    std::memcpy(static_cast<void*>(out.data()), static_cast<const void*>(values_ + first), n * sizeof(Value));
    out.h_->size = static_cast<std::uint32_t>(n);
    // The values were relocated bitwise, so they are dropped from the stack without destructors.
    size_ = first;
    return out;
  }
  // The block goes to the document. The values before `first` move to a fresh block of the
  // same room (later siblings of the array likely need it too), and the array's slide to
  // the front; with none before, the fresh block waits for the next value.
  char* block = raw_;
  const std::size_t capacity = capacity_;
  // capacity_ is left alone, because the fresh block has the same room as the one given away.
  if (first != 0) {
    char* fresh = stack_block(nullptr, capacity);
    auto* moved = reinterpret_cast<Value*>(fresh + kStackRoom);
    std::memcpy(static_cast<void*>(moved), static_cast<const void*>(values_), first * sizeof(Value));
    // The array's values move to the very front of the buffer, right after the room reserved for
    // the large-block prefix and header.
    std::memmove(static_cast<void*>(values_), static_cast<const void*>(values_ + first), n * sizeof(Value));
    raw_ = fresh;
    values_ = moved;
    size_ = first;
  } else {
    raw_ = nullptr;
    values_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    // grow() reads this to size the next buffer.
    next_capacity_ = capacity;
  }
  // Trimmed to the array; a trim that fails leaves the block as it was.
  std::size_t kept = n;
  // std::realloc to a smaller size usually succeeds; if it fails, the old block and its full
  // capacity are kept.
  if (void* trimmed = std::realloc(block, kStackRoom + n * sizeof(Value))) {
    block = static_cast<char*>(trimmed);
  } else {
    kept = capacity;
  }
  // From here the block belongs to the arena and is freed through the large-block path, matching
  // tag 2.
  auto* h = static_cast<Header*>(arena->adopt_large(block));
  new (&h->refs) std::atomic<std::uint32_t>(1);
  h->size = static_cast<std::uint32_t>(n);
  h->capacity = static_cast<std::uint32_t>(kept);
  h->in_arena = 2;
  out.h_ = h;
  return out;
}

}  // namespace detail

// Two arrays sharing one block are equal without a look at the elements; otherwise the sizes are
// compared first.
bool operator==(const Array& a, const Array& b) noexcept {
  if (a.h_ == b.h_) return true;
  if (a.size() != b.size()) return false;
  return std::equal(a.begin(), a.end(), b.begin());
}

// ---- Object ----

Object::Object(std::initializer_list<Member> members) {
  reserve(members.size());
  // Members are added one at a time because the list need not be in key order.
  for (const Member& m : members) try_emplace(m.first.view(), m.second);
}

// h_->size counts only the members already built, one by one.
Object::Object(const Object& other) {
  if (other.empty()) return;
  h_ = new_block<Member>(other.size());
  Member* out = data();
  for (const Member& m : other) {
    new (out++) Member(m);
    ++h_->size;
  }
}

Object& Object::operator=(const Object& other) {
  if (this != &other) {
    Object copy(other);
    swap(copy);
  }
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    Object moved(std::move(other));
    swap(moved);
  }
  return *this;
}

void Object::destroy() noexcept {
  detail::Teardown().drop_members(h_);
  h_ = nullptr;
}

// Members relocate bit for bit (a key read from text keeps its own hold on its arena).
void Object::relocate_to(size_type capacity) {
  // Without a block, a new heap block is made; otherwise the block is resized, moving to the heap
  // if it was in an arena.
  h_ = h_ ? resize_block<Member>(h_, capacity) : new_block<Member>(capacity);
}

void Object::reserve(size_type n) {
  if (n <= (h_ ? h_->capacity : 0)) return;
  if (n > kMaxElements) detail::container_too_long();
  relocate_to(n);
}

// Binary search; correct only while members stay sorted by key in byte order.
Object::iterator Object::lower_bound(std::string_view key) noexcept {
  return std::lower_bound(begin(), end(), key, less_key);
}
Object::const_iterator Object::lower_bound(std::string_view key) const noexcept {
  return std::lower_bound(begin(), end(), key, less_key);
}

// lower_bound gives the first key not below `key`, so only that one can match.
Object::iterator Object::find(std::string_view key) noexcept {
  iterator it = lower_bound(key);
  return it != end() && std::string_view(it->first) == key ? it : end();
}
Object::const_iterator Object::find(std::string_view key) const noexcept {
  const_iterator it = lower_bound(key);
  return it != end() && std::string_view(it->first) == key ? it : end();
}

Value& Object::at(std::string_view key) {
  iterator it = find(key);
  if (it == end()) throw std::out_of_range("JSON object has no such key");
  return it->second;
}
const Value& Object::at(std::string_view key) const {
  const_iterator it = find(key);
  if (it == end()) throw std::out_of_range("JSON object has no such key");
  return it->second;
}

// A missing key is added through try_emplace(key).
Value& Object::operator[](std::string_view key) { return try_emplace(key).first->second; }

// An existing key leaves the object unchanged, returns false, and drops m.second.
std::pair<Object::iterator, bool> Object::insert(Member m) {
  iterator it = lower_bound(m.first);
  if (it != end() && it->first == m.first) return {it, false};
  return {insert_at(it, m.first, std::move(m.second)), true};
}

// The caller picks a `pos` that keeps the keys sorted; nothing here checks the order.
Object::iterator Object::insert_at(iterator pos, std::string_view key, Value v) {
  auto at = static_cast<size_type>(pos - begin());
  size_type n = size();
  Key k(key);  // before growing: `key` may view a key of this object
  // Growth happens only when full, doubling by grown(); for example 4 members grow to room for 8.
  if (n == (h_ ? h_->capacity : 0)) relocate_to(grown(n, n + 1));
  Member* p = data();
  // Opens a one-member gap at `at` by sliding the tail up bitwise.
  std::memmove(static_cast<void*>(p + at + 1), static_cast<const void*>(p + at), (n - at) * sizeof(Member));
  new (p + at) Member{std::move(k), std::move(v)};
  ++h_->size;
  return p + at;
}

// Merges two sorted member lists into a new object. On an equal key, other's value wins; for
// example {a:1,c:3} merged with {b:2,c:4} gives {a:1,b:2,c:4}. This object's values are moved,
// other's are copied.
void Object::assign_all(const Object& other) {
  if (other.empty() || &other == this) return;
  if (empty()) {
    *this = other;
    return;
  }
  Object merged;
  merged.reserve(size() + other.size());
  Member* mine = data();
  Member* mine_end = mine + size();
  for (const Member& m : other) {
    for (; mine != mine_end && mine->first < m.first; ++mine) merged.insert_at(merged.end(), mine->first, std::move(mine->second));
    // On an equal key this object's member is skipped, so only other's value is kept.
    if (mine != mine_end && mine->first == m.first) ++mine;
    merged.insert_at(merged.end(), m.first, m.second);
  }
  for (; mine != mine_end; ++mine) merged.insert_at(merged.end(), mine->first, std::move(mine->second));
  // Swapping last means that if a copy throws, this object still holds its old members.
  swap(merged);
}

// Returns the number of members removed, 0 or 1.
Object::size_type Object::erase(std::string_view key) {
  iterator it = find(key);
  if (it == end()) return 0;
  erase(it);
  return 1;
}

Object::iterator Object::erase(const_iterator pos) { return erase(pos, pos + 1); }

// Destroys the range, then slides the tail down bitwise over the gap.
Object::iterator Object::erase(const_iterator first, const_iterator last) {
  Member* p = data();
  auto from = static_cast<size_type>(first - p);
  auto to = static_cast<size_type>(last - p);
  if (from == to) return p + from;
  size_type n = size();
  for (size_type i = from; i < to; ++i) p[i].~Member();
  std::memmove(static_cast<void*>(p + from), static_cast<const void*>(p + to), (n - to) * sizeof(Member));
  h_->size -= static_cast<std::uint32_t>(to - from);
  return p + from;
}

void Object::clear() noexcept {
  if (!h_) return;
  Member* p = data();
  for (std::uint32_t i = 0, n = h_->size; i < n; ++i) p[i].~Member();
  h_->size = 0;
}

// Builds an object from n parallel keys and values, moving values out of `values`. If a key
// repeats, the value given last wins.
Object Object::from_members(const std::string_view* keys, Value* values, size_type n, detail::Arena* arena) {
  Object o;
  if (n == 0) return o;
  if (n > kMaxElements) detail::container_too_long();
  bool ascending = true;
  // key_before is strict, so a repeated neighbour such as "a","a" also counts as out of order.
  for (size_type i = 1; i < n && ascending; ++i) ascending = key_before(keys[i - 1], keys[i]);
  o.h_ = new_block<Member>(n, arena);
  Member* p = o.data();
  auto put = [&](size_type i) {
    // Key text is copied (into the arena if one is given), so `keys` may point at short-lived
    // storage.
    new (p + o.h_->size) Member{Key::in(arena, keys[i]), std::move(values[i])};
    ++o.h_->size;
  };
  if (ascending) {
    for (size_type i = 0; i < n; ++i) put(i);
    return o;
  }
  // Out of order or repeated: order the indices by key (input order among equal keys; a
  // small object by insertion), then build each run of equal keys from its last.
  constexpr size_type kSmall = 32;
  std::uint32_t small[kSmall];
  std::unique_ptr<std::uint32_t[]> large;
  std::uint32_t* order = small;
  if (n > kSmall) {
    large = std::make_unique<std::uint32_t[]>(n);
    order = large.get();
  }
  for (size_type i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
  auto less = [keys](std::uint32_t a, std::uint32_t b) { return key_before(keys[a], keys[b]); };
  if (n <= kSmall) {
    for (size_type i = 1; i < n; ++i) {
      std::uint32_t x = order[i];
      size_type j = i;
      // Insertion sort; a strict comparison keeps equal keys in input order.
      for (; j > 0 && less(x, order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = x;
    }
  } else {
    // Sorted by each key's first 8 bytes as one number, its text read only on a tie: the
    // keys lie scattered in memory, their prefixes side by side.
    struct Entry {
      std::uint64_t prefix;
      std::uint32_t index;
    };
    auto entries = std::make_unique<Entry[]>(n);
    for (size_type i = 0; i < n; ++i) entries[i] = {key_prefix(keys[i]), static_cast<std::uint32_t>(i)};
    std::stable_sort(entries.get(), entries.get() + n, [keys](const Entry& a, const Entry& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      // On a tied prefix, the full keys settle the order; stable_sort keeps equal keys in input
      // order.
      return keys[a.index] < keys[b.index];
    });
    for (size_type i = 0; i < n; ++i) order[i] = entries[i].index;
  }
  for (size_type i = 0; i < n; ++i) {
    // Within a run of equal keys, only the last (latest in the input) is built. For example, keys
    // b,a,b give a from index 1 and b from index 2. Values that are skipped stay in `values`.
    if (i + 1 < n && keys[order[i + 1]] == keys[order[i]]) continue;
    put(order[i]);
  }
  return o;
}

// ---- ObjectBuilder ----

void ObjectBuilder::reserve(std::size_t members) {
  // Only the per-member vectors are reserved; the combined key text grows as it is appended.
  ends_.reserve(members);
  values_.reserve(members);
}

void ObjectBuilder::add(std::string_view key, Value value) {
  if (ends_.size() >= kMaxElements) detail::container_too_long();
  values_.push_back(std::move(value));
  // Every key's text is appended to one string, and ends_ records where each key ends, from which
  // key(i) is read.
  keys_.append(key);
  ends_.push_back(keys_.size());
}

// The key views point into keys_, which from_members copies before it is cleared. The object is
// built on the heap, and the builder is left empty for reuse.
Object ObjectBuilder::build() {
  std::size_t n = ends_.size();
  std::vector<std::string_view> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) keys.push_back(key(i));
  Object o = Object::from_members(keys.data(), values_.data(), n, nullptr);
  values_.clear();
  ends_.clear();
  keys_.clear();
  return o;
}

// Members are sorted on both sides, so comparing them in order compares the objects as maps.
bool operator==(const Object& a, const Object& b) noexcept {
  if (a.h_ == b.h_) return true;
  if (a.size() != b.size()) return false;
  return std::equal(a.begin(), a.end(), b.begin());
}

// ---- Value ----

void Value::release() noexcept {
  switch (kind_) {
    case Kind::String:
      if (detail::release_share(u_.s->refs)) detail::free_string(u_.s);
      break;
    case Kind::Array: u_.a.~Array(); break;
    case Kind::Object: u_.o.~Object(); break;
    default: break;
  }
  kind_ = Kind::Null;
}

Value Value::string_in(detail::Arena* arena, std::string_view text) {
  Value v;
  v.u_.s = detail::new_string(text, arena);
  v.kind_ = Kind::String;
  return v;
}

// Each accessor panics on another kind rather than converting.
bool Value::as_bool() const {
  if (kind_ != Kind::Bool) wrong_kind("bool");
  return u_.b;
}
std::uint64_t Value::as_uint() const {
  if (kind_ != Kind::UInt) wrong_kind("unsigned integer");
  return u_.u;
}
std::int64_t Value::as_int() const {
  // Only Kind::Int, which the message calls a negative integer, is accepted here; a UInt value
  // panics.
  if (kind_ != Kind::Int) wrong_kind("negative integer");
  return u_.i;
}
double Value::as_float() const {
  if (kind_ != Kind::Float) wrong_kind("float");
  return u_.f;
}
// Converts any number kind; integers above 2^53 may round.
double Value::as_double() const {
  switch (kind_) {
    case Kind::UInt: return static_cast<double>(u_.u);
    case Kind::Int: return static_cast<double>(u_.i);
    case Kind::Float: return u_.f;
    default: wrong_kind("number");
  }
}
std::string_view Value::as_string() const {
  if (kind_ != Kind::String) wrong_kind("string");
  return std::string_view(u_.s->text, u_.s->size);
}
const Array& Value::as_array() const {
  if (kind_ != Kind::Array) wrong_kind("array");
  return u_.a;
}
const Object& Value::as_object() const {
  if (kind_ != Kind::Object) wrong_kind("object");
  return u_.o;
}

// A block shared with other holders is copied first, so a change here is never seen through
// another Value. For example, with a count of 2 this value gets its own heap copy and the shared
// count drops to 1.
Array& Value::mut_array() {
  if (kind_ != Kind::Array) wrong_kind("array");
  if (u_.a.h_ && u_.a.h_->in_arena) detail::touch_arena(u_.a.h_);
  if (u_.a.h_ && u_.a.h_->refs.load(std::memory_order_acquire) > 1) u_.a = Array(u_.a);
  return u_.a;
}
Object& Value::mut_object() {
  if (kind_ != Kind::Object) wrong_kind("object");
  if (u_.o.h_ && u_.o.h_->in_arena) detail::touch_arena(u_.o.h_);
  if (u_.o.h_ && u_.o.h_->refs.load(std::memory_order_acquire) > 1) u_.o = Object(u_.o);
  return u_.o;
}

const Value* Value::find(std::string_view key) const {
  // Any kind other than object gives nullptr rather than a panic.
  if (kind_ != Kind::Object) return nullptr;
  auto it = u_.o.find(key);
  return it == u_.o.end() ? nullptr : &it->second;
}

// A Null value becomes an empty object first; any other non-object kind panics in mut_object.
void Value::set(std::string_view key, Value v) {
  if (kind_ == Kind::Null) *this = Value(Object{});
  mut_object().insert_or_assign(key, std::move(v));
}

// A Null value becomes an empty array first; any other non-array kind panics in mut_array.
void Value::push_back(Value v) {
  if (kind_ == Kind::Null) *this = Value(Array{});
  mut_array().push_back(std::move(v));
}

// Scalars and strings report 0.
std::size_t Value::size() const noexcept {
  if (kind_ == Kind::Array) return u_.a.size();
  if (kind_ == Kind::Object) return u_.o.size();
  return 0;
}

bool operator==(const Value& a, const Value& b) noexcept {
  // Kinds must match exactly, so UInt 1 and Float 1.0 are unequal.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return a.u_.b == b.u_.b;
    case Kind::UInt: return a.u_.u == b.u_.u;
    case Kind::Int: return a.u_.i == b.u_.i;
    // Uses floating-point ==, so a NaN never equals itself.
    case Kind::Float: return a.u_.f == b.u_.f;
    // A shared block is equal without a look at its text.
    case Kind::String: return a.u_.s == b.u_.s || a.as_string() == b.as_string();
    case Kind::Array: return a.u_.a == b.u_.a;
    case Kind::Object: return a.u_.o == b.u_.o;
  }
  return false;
}

}  // namespace brenvik::json
