#include "arena.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace brenvik::json::detail {
namespace {

// Small first: a value read inside a record (a metadata member, say) keeps its arena for
// as long as it lives.
constexpr std::size_t kMinChunk = 512;
constexpr std::size_t kMaxChunk = 8 * 1024 * 1024;
constexpr std::size_t kChunkHead = 32;  // a Chunk, rounded to keep blocks 16-byte aligned
// The heap is asked to give its free pages back when an arena of at least kTrimArena dies
// and at least kTrimFree bytes lie free in the heap.
constexpr std::size_t kTrimArena = std::size_t{16} << 20;
constexpr std::size_t kTrimFree = std::size_t{32} << 20;

}  // namespace

void advise_large(void* block, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes < kLargeBlock) return;
  auto begin = (reinterpret_cast<std::uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kHuge - 1);
  if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

Arena* Arena::create() {
  if (!kArenaEnabled) return nullptr;
  return new Arena(kMinChunk);
}

void Arena::add_chunk(std::size_t need) {
  static_assert(sizeof(Chunk) <= kChunkHead);
  std::size_t bytes = std::max(next_chunk_, need + kChunkHead);
  next_chunk_ = std::min(next_chunk_ * 2, kMaxChunk);
  void* p = std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  advise_large(p, bytes);
  auto* c = static_cast<Chunk*>(p);
  c->next = chunks_;
  c->bytes = bytes;
  chunks_ = c;
  cursor_ = static_cast<char*>(p) + kChunkHead;
  end_ = static_cast<char*>(p) + bytes;
}

void* Arena::allocate_large(std::size_t bytes) {
  void* p = std::malloc(sizeof(Large) + bytes);
  if (p == nullptr) throw std::bad_alloc();
  advise_large(p, sizeof(Large) + bytes);
  auto* l = static_cast<Large*>(p);
  l->prev = nullptr;
  l->next = large_;
  l->arena = this;
  l->unused = nullptr;
  if (large_) large_->prev = l;
  large_ = l;
  holders_.fetch_add(1, std::memory_order_relaxed);
  return l + 1;
}

void Arena::free_large(void* block) noexcept {
  Large* l = static_cast<Large*>(block) - 1;
  Arena* a = l->arena;
  // While reading, a block dropped (a repeated key's value) leaves the list. Afterwards a
  // large block dies before its root only in a touched document, whose list is never
  // walked again, so it is left as is (and may be freed from any thread).
  if (a->reading_) {
    if (l->prev) l->prev->next = l->next; else a->large_ = l->next;
    if (l->next) l->next->prev = l->prev;
  }
  std::free(l);
  a->release();
}

void Arena::free_whole() noexcept {
  for (Large* l = large_; l != nullptr;) {
    Large* next = l->next;
    std::free(l);
    l = next;
  }
  large_ = nullptr;
  destroy();
}

void Arena::destroy() noexcept {
  std::size_t total = 0;
  for (Chunk* c = chunks_; c != nullptr;) {
    Chunk* next = c->next;
    total += c->bytes;
    std::free(c);
    c = next;
  }
  delete this;
#if defined(__GLIBC__)
  // The heap keeps freed pages for reuse, and around a large document a call has usually
  // freed much else too: when much lies free, hand it back to the system, so that one
  // large call does not leave the process large for the rest of its life. Documents of
  // repeated similar size reuse their pages instead.
  if (total >= kTrimArena && mallinfo2().fordblks >= kTrimFree) ::malloc_trim(0);
#endif
}

}  // namespace brenvik::json::detail
