#include "brenvik/json/pool.hpp"

#include <mutex>
#include <vector>

namespace brenvik::json::detail {
namespace {

constexpr std::size_t kSlabBytes = 256 * 1024;

// Every slab stays listed here, so leak checkers see the blocks as reachable.
struct Slabs {
  std::mutex mutex;
  std::vector<void*> all;
};
Slabs& slabs() {
  static Slabs* s = new Slabs;  // never destroyed: blocks may be freed during exit
  return *s;
}

// Free lists left behind by threads that have exited, so that a process whose threads come
// and go (a Python thread pool, say) reuses their blocks instead of stranding them.
struct Orphans {
  std::mutex mutex;
  FreeBlock* free[kPoolClasses] = {};
};
Orphans& orphans() {
  static Orphans* o = new Orphans;  // never destroyed, like the slabs
  return *o;
}

// Hands the current slab's unused tail to the free lists of the sizes that fit it.
void retire_slab_tail(ThreadPool& pool) {
  while (pool.cursor && static_cast<std::size_t>(pool.end - pool.cursor) >= kPoolGrain) {
    std::size_t rest = static_cast<std::size_t>(pool.end - pool.cursor) / kPoolGrain;
    std::size_t k = rest < kPoolClasses - 1 ? rest : kPoolClasses - 1;
    auto* b = reinterpret_cast<FreeBlock*>(pool.cursor);
    b->next = pool.free[k];
    pool.free[k] = b;
    pool.cursor += k * kPoolGrain;
  }
}

// Created on a thread's first refill; at thread exit it gives the thread's blocks to the
// orphans.
struct PoolRetirer {
  ~PoolRetirer() {
    ThreadPool& pool = tls_pool;
    retire_slab_tail(pool);
    Orphans& o = orphans();
    std::lock_guard lock(o.mutex);
    for (std::size_t c = 0; c < kPoolClasses; ++c) {
      FreeBlock* head = pool.free[c];
      if (head == nullptr) continue;
      FreeBlock* tail = head;
      while (tail->next != nullptr) tail = tail->next;
      tail->next = o.free[c];
      o.free[c] = head;
      pool.free[c] = nullptr;
    }
    pool.cursor = pool.end = nullptr;
  }
};

// Takes the orphaned list of class `c`, if any, as this thread's list.
FreeBlock* adopt_orphans(ThreadPool& pool, std::size_t c) {
  Orphans& o = orphans();
  std::lock_guard lock(o.mutex);
  FreeBlock* head = o.free[c];
  if (head == nullptr) return nullptr;
  o.free[c] = nullptr;
  pool.free[c] = head->next;
  return head;
}

}  // namespace

void* pool_refill(std::size_t c) {
  std::size_t bytes = c * kPoolGrain;
  ThreadPool& pool = tls_pool;
  thread_local PoolRetirer retirer;
  (void)retirer;
  if (FreeBlock* adopted = adopt_orphans(pool, c)) return adopted;
  if (static_cast<std::size_t>(pool.end - pool.cursor) < bytes) {
    retire_slab_tail(pool);
    char* slab = static_cast<char*>(::operator new(kSlabBytes, std::align_val_t{kPoolGrain}));
    {
      Slabs& s = slabs();
      std::lock_guard lock(s.mutex);
      s.all.push_back(slab);
    }
    pool.cursor = slab;
    pool.end = slab + kSlabBytes;
  }
  void* p = pool.cursor;
  pool.cursor += bytes;
  return p;
}

}  // namespace brenvik::json::detail
