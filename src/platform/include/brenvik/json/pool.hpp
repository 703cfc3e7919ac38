#pragma once
// The allocator of JSON value payloads (object nodes, array buffers, shared control
// blocks). Documents are built and dropped as millions of small blocks of a few sizes;
// per-thread free lists by 16-byte size class make both cheap, where the general-purpose
// heap would spend most of a read merging and splitting freed chunks.
//
// Blocks up to kMaxPooled bytes come from 256 KiB slabs that are kept for the life of the
// process and reused; larger ones go to the global heap. A block may be freed on any
// thread (it joins that thread's free list). Under AddressSanitizer every block goes to
// the global heap, so that the sanitizer sees each one.
#include <cstddef>
#include <new>

namespace brenvik::json::detail {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPoolEnabled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kPoolEnabled = false;
#else
inline constexpr bool kPoolEnabled = true;
#endif
#else
inline constexpr bool kPoolEnabled = true;
#endif

inline constexpr std::size_t kPoolGrain = 16;
inline constexpr std::size_t kMaxPooled = 512;
inline constexpr std::size_t kPoolClasses = kMaxPooled / kPoolGrain + 1;

struct FreeBlock {
  FreeBlock* next;
};
struct ThreadPool {
  FreeBlock* free[kPoolClasses];
  char* cursor;
  char* end;
};
// Zero-initialised and trivially destructible: no guard on access.
inline thread_local ThreadPool tls_pool{};

// Takes a block of class `c` from a new or the current slab.
void* pool_refill(std::size_t c);

inline void* pool_allocate(std::size_t bytes) {
  if (!kPoolEnabled || bytes > kMaxPooled) return ::operator new(bytes);
  std::size_t c = bytes == 0 ? 1 : (bytes + kPoolGrain - 1) / kPoolGrain;
  FreeBlock* head = tls_pool.free[c];
  if (head) {
    tls_pool.free[c] = head->next;
    return head;
  }
  return pool_refill(c);
}

inline void pool_deallocate(void* p, std::size_t bytes) noexcept {
  if (!kPoolEnabled || bytes > kMaxPooled) {
    ::operator delete(p);
    return;
  }
  std::size_t c = bytes == 0 ? 1 : (bytes + kPoolGrain - 1) / kPoolGrain;
  auto* b = static_cast<FreeBlock*>(p);
  b->next = tls_pool.free[c];
  tls_pool.free[c] = b;
}

template <class T>
struct PoolAllocator {
  using value_type = T;
  static_assert(alignof(T) <= kPoolGrain, "pooled blocks are 16-byte aligned");
  PoolAllocator() noexcept = default;
  template <class U>
  PoolAllocator(const PoolAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(pool_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { pool_deallocate(p, n * sizeof(T)); }
  template <class U>
  friend bool operator==(const PoolAllocator&, const PoolAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace brenvik::json::detail
