#include "arena.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(BRENVIK_ARENA_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace brenvik::json::detail {
namespace {

// Small first: a value read inside a record (a metadata member, say) keeps its arena for
// as long as it lives.
constexpr std::size_t kMinChunk = 512;
constexpr std::size_t kMaxChunk = 8 * 1024 * 1024;
constexpr std::size_t kChunkHead = 32;  // a Chunk, rounded to keep blocks 16-byte aligned

// Chunks of at least kLargeChunk bytes are mapped from the system on their own (so that
// their return is exact and leaves no holes in the heap) and, when their arena dies, kept
// for the next document: at most kKeepBytes in all, the bound on what calls on large
// documents keep above what the process needs at rest. The keep is emptied when no large
// chunk was taken or given for kQuiet: checked when a document starts or a chunk comes
// back, so a process that goes quiet keeps at most kKeepBytes until its next document.
constexpr std::size_t kLargeChunk = std::size_t{1} << 20;
constexpr std::size_t kKeepBytes = std::size_t{64} << 20;
constexpr std::size_t kKeepSlots = 32;
constexpr auto kQuiet = std::chrono::seconds(1);

// Under AddressSanitizer from the heap, so that the leak checker sees the pointers stored in
// them.
#if defined(__linux__) && !defined(BRENVIK_ARENA_ASAN)
#define BRENVIK_ARENA_MAP 1
#endif

void* map_large(std::size_t bytes) {
#if defined(BRENVIK_ARENA_MAP)
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
#else
  void* p = std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
#endif
}

void unmap_large(void* p, std::size_t bytes) noexcept {
  unpoison(p, bytes);  // the poison must not outlive the memory: the next owner is not an arena
#if defined(BRENVIK_ARENA_MAP)
  ::munmap(p, bytes);
#else
  (void)bytes;
  std::free(p);
#endif
}

class Keep {
 public:
  // A kept chunk of at least `bytes` (the smallest that fits), or {nullptr, 0}.
  std::pair<void*, std::size_t> take(std::size_t bytes) {
    if (held_.load(std::memory_order_relaxed) == 0) return {nullptr, 0};
    std::lock_guard lock(mutex_);
    std::size_t best = kKeepSlots;
    for (std::size_t i = 0; i < count_; ++i) {
      if (slots_[i].bytes >= bytes && (best == kKeepSlots || slots_[i].bytes < slots_[best].bytes)) best = i;
    }
    if (best == kKeepSlots) return {nullptr, 0};
    Slot s = slots_[best];
    slots_[best] = slots_[--count_];
    held_.store(held_.load(std::memory_order_relaxed) - s.bytes, std::memory_order_relaxed);
    touch(now_ticks());
    return {s.p, s.bytes};
  }

  // Keeps the chunk if it fits under the bound, else hands it back to the system.
  void give(void* p, std::size_t bytes) noexcept {
    {
      std::lock_guard lock(mutex_);
      const Clock::rep now = now_ticks();
      if (quiet_since_last(now)) drain_locked();
      std::size_t held = held_.load(std::memory_order_relaxed);
      if (count_ < kKeepSlots && held + bytes <= kKeepBytes) {
        poison(p, bytes);
        slots_[count_++] = {p, bytes};
        held_.store(held + bytes, std::memory_order_relaxed);
        touch(now);
        return;
      }
    }
    unmap_large(p, bytes);
  }

  // Empties the keep when it was quiet for kQuiet.
  void check() noexcept {
    if (held_.load(std::memory_order_relaxed) == 0) return;
    if (!quiet_since_last(now_ticks())) return;
    std::lock_guard lock(mutex_);
    if (quiet_since_last(now_ticks())) drain_locked();
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::rep kQuietTicks = std::chrono::duration_cast<Clock::duration>(kQuiet).count();
  struct Slot {
    void* p;
    std::size_t bytes;
  };
  static Clock::rep now_ticks() noexcept { return Clock::now().time_since_epoch().count(); }
  bool quiet_since_last(Clock::rep now) const noexcept {
    return now - last_seen_.load(std::memory_order_relaxed) >= kQuietTicks;
  }
  void touch(Clock::rep now) noexcept { last_seen_.store(now, std::memory_order_relaxed); }
  void drain_locked() noexcept {
    for (std::size_t i = 0; i < count_; ++i) unmap_large(slots_[i].p, slots_[i].bytes);
    count_ = 0;
    held_.store(0, std::memory_order_relaxed);
  }

  std::mutex mutex_;
  std::array<Slot, kKeepSlots> slots_{};
  std::size_t count_ = 0;
  std::atomic<std::size_t> held_{0};  // bytes kept; read without the lock as a hint
  // When a chunk was last taken or given; written under the lock, also read without it.
  std::atomic<Clock::rep> last_seen_{0};
};

// Never destroyed: an arena may die during the host's shutdown, after static destructors ran.
Keep& keep() {
  static Keep* k = new Keep;
  return *k;
}

}  // namespace

#if defined(BRENVIK_ARENA_ASAN)
void poison(const void* p, std::size_t bytes) noexcept { ASAN_POISON_MEMORY_REGION(p, bytes); }
void unpoison(const void* p, std::size_t bytes) noexcept { ASAN_UNPOISON_MEMORY_REGION(p, bytes); }
#endif

Arena* Arena::create() {
  keep().check();
  return new Arena(kMinChunk);
}

void Arena::add_chunk(std::size_t need) {
  static_assert(sizeof(Chunk) <= kChunkHead);
  if (need > SIZE_MAX - kChunkHead) throw std::bad_alloc();
  std::size_t bytes = std::max(next_chunk_, need + kChunkHead);
  next_chunk_ = std::min(next_chunk_ * 2, kMaxChunk);
  void* p = nullptr;
  if (bytes >= kLargeChunk) {
    auto [kept, kept_bytes] = keep().take(bytes);
    if (kept != nullptr) {
      p = kept;
      bytes = kept_bytes;
    } else {
      p = map_large(bytes);
    }
  } else {
    p = std::malloc(bytes);
    if (p == nullptr) throw std::bad_alloc();
  }
  unpoison(p, kChunkHead);
  poison(static_cast<char*>(p) + kChunkHead, bytes - kChunkHead);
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
  return adopt_large(p);
}

void* Arena::adopt_large(void* raw) noexcept {
  auto* l = static_cast<Large*>(raw);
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
  for (Chunk* c = chunks_; c != nullptr;) {
    Chunk* next = c->next;
    std::size_t bytes = c->bytes;
    if (bytes >= kLargeChunk) {
      keep().give(c, bytes);
    } else {
      unpoison(c, bytes);
      std::free(c);
    }
    c = next;
  }
  delete this;
}

}  // namespace brenvik::json::detail
