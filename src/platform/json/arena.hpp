#pragma once
// The memory of one document read from text: the reader takes its string, array and object
// blocks by bumping a cursor through a few large chunks, and every block counts as one
// holder of the arena. When the last block dies (and the reader has let go), every chunk
// goes back at once: small ones to the heap, large ones to a process-wide keep (arena.cpp)
// that hands them to the next document, so that calls on large documents in a row reuse
// pages already faulted in instead of mapping fresh ones.
//
// A block knows its arena from the 16 bytes in front of it. Blocks are taken by one thread
// (the reader's) but may be released from any thread.
//
// Under AddressSanitizer the arena is the same, and tells the sanitizer what it does: the
// memory of a chunk no block was cut from yet, of a block that died and of a kept chunk is
// poisoned, a block is unpoisoned when it is handed out, and a poisoned gap follows every
// block, so that a read after death or an overrun into the next block is reported.
#include <atomic>
#include <cstddef>

namespace brenvik::json::detail {

#if defined(__SANITIZE_ADDRESS__)
#define BRENVIK_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRENVIK_ARENA_ASAN 1
#endif
#endif

#if defined(BRENVIK_ARENA_ASAN)
// The poisoned gap after every block.
inline constexpr std::size_t kRedzone = 16;
void poison(const void* p, std::size_t bytes) noexcept;
void unpoison(const void* p, std::size_t bytes) noexcept;
#else
inline constexpr std::size_t kRedzone = 0;
inline void poison(const void*, std::size_t) noexcept {}
inline void unpoison(const void*, std::size_t) noexcept {}
#endif

class Arena {
 public:
  // Blocks larger than this come from the heap on their own.
  static constexpr std::size_t kMaxBlock = 16 * 1024;

  // A new arena held by its creator until let_go(); chunks start small and double.
  static Arena* create();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // `bytes` (at most kMaxBlock) 16-byte aligned, counting one more holder. Only the
  // creator allocates, before it lets go.
  void* allocate(std::size_t bytes) {
    std::size_t need = ((bytes + 15) & ~std::size_t{15}) + kPrefix + kRedzone;
    if (static_cast<std::size_t>(end_ - cursor_) < need) add_chunk(need);
    char* p = cursor_;
    cursor_ += need;
    unpoison(p, kPrefix + bytes);
    *reinterpret_cast<Arena**>(p) = this;
    // Under AddressSanitizer the prefix also holds the size, for the poisoning at death.
    if constexpr (kRedzone != 0) reinterpret_cast<std::size_t*>(p)[1] = bytes;
    if (credits_ == 0) {
      holders_.fetch_add(kCreditBatch, std::memory_order_relaxed);
      credits_ = kCreditBatch;
    }
    --credits_;
    return p + kPrefix;
  }
  // A block larger than kMaxBlock: from the heap on its own, but counting one more holder
  // and listed here, so that whole() frees it too. Only the creator allocates.
  void* allocate_large(std::size_t bytes);
  // Frees a block from allocate_large or adopt_large and releases its holder.
  static void free_large(void* block) noexcept;
  // The bytes in front of a large block that this arena fills in.
  static constexpr std::size_t kLargePrefix = 32;
  // Takes `raw`, a block from malloc whose first kLargePrefix bytes are free, as one of
  // this arena's large blocks: counting one more holder and listed, so that free_large and
  // whole() free it like one from allocate_large. Returns the block after the prefix. Only
  // the creator adopts, before it lets go.
  void* adopt_large(void* raw) noexcept;
  // The creator lets go: its own hold, and the holds taken ahead that no block used.
  void let_go() noexcept {
    reading_ = false;
    std::size_t n = 1 + credits_;
    credits_ = 0;
    release(n);
  }

  // The document's root payload, named by the reader when the read succeeds: while the
  // arena is untouched, every block alive is in the root's tree and held by it alone.
  void set_root(const void* block) noexcept { root_ = block; }
  bool is_untouched_root(const void* block) const noexcept {
    return root_ == block && !touched_.load(std::memory_order_acquire);
  }
  // A payload of the document gained a holder outside its tree, or is about to change.
  void touch() noexcept {
    if (!touched_.load(std::memory_order_relaxed)) touched_.store(true, std::memory_order_release);
  }
  // Frees the arena with every block and large block at once, without looking at them:
  // for the death of an untouched root (is_untouched_root), whose tree holds every one.
  void free_whole() noexcept;
  // One holder gone; the last frees the arena with all its chunks.
  void release() noexcept {
    if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy();
  }
  // `n` holders gone at once.
  void release(std::size_t n) noexcept {
    if (holders_.fetch_sub(n, std::memory_order_acq_rel) == n) destroy();
  }
  // The arena of the block at `block` (from allocate).
  static Arena* of(const void* block) noexcept {
    return *reinterpret_cast<Arena* const*>(static_cast<const char*>(block) - kPrefix);
  }
  // Releases the holder that the block at `block` (from allocate) stands for.
  static void release_block(void* block) noexcept {
    Arena* a = of(block);
    retire(block);
    a->release();
  }
  // The block at `block` is dead, its holder counted by the caller and released later with
  // release(n): under AddressSanitizer its memory is poisoned now.
  static void retire(void* block) noexcept {
    if constexpr (kRedzone != 0) {
      char* p = static_cast<char*>(block) - kPrefix;
      poison(p, kPrefix + reinterpret_cast<const std::size_t*>(p)[1]);
    }
  }

 private:
  static constexpr std::size_t kPrefix = 16;
  // In front of a large block: its links, then the arena pointer that of() reads.
  struct Large {
    Large* prev;
    Large* next;
    Arena* arena;
    void* unused;
  };
  static_assert(sizeof(Large) == kLargePrefix);
  // Holds are taken ahead in batches, so that a block costs no atomic step: the count stays
  // at or above the blocks alive, and so never reaches zero early.
  static constexpr std::size_t kCreditBatch = 4096;
  struct Chunk {
    Chunk* next;
    std::size_t bytes;
  };
  explicit Arena(std::size_t first_chunk) : next_chunk_(first_chunk) {}
  ~Arena() = default;
  void add_chunk(std::size_t need);
  void destroy() noexcept;

  std::atomic<std::size_t> holders_{1};
  std::size_t credits_ = 0;  // holds taken ahead, the creator's alone
  char* cursor_ = nullptr;
  char* end_ = nullptr;
  Chunk* chunks_ = nullptr;
  std::size_t next_chunk_;
  Large* large_ = nullptr;   // the large blocks, while the list is kept (see free_large)
  bool reading_ = true;      // until let_go: only the creator's thread touches the list
  const void* root_ = nullptr;
  std::atomic<bool> touched_{false};
};

}  // namespace brenvik::json::detail
