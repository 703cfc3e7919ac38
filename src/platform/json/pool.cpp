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

}  // namespace

void* pool_refill(std::size_t c) {
  std::size_t bytes = c * kPoolGrain;
  ThreadPool& pool = tls_pool;
  if (static_cast<std::size_t>(pool.end - pool.cursor) < bytes) {
    // The tail of the old slab is handed to the free lists of the sizes that fit it.
    while (pool.cursor && static_cast<std::size_t>(pool.end - pool.cursor) >= kPoolGrain) {
      std::size_t rest = static_cast<std::size_t>(pool.end - pool.cursor) / kPoolGrain;
      std::size_t k = rest < kPoolClasses - 1 ? rest : kPoolClasses - 1;
      auto* b = reinterpret_cast<FreeBlock*>(pool.cursor);
      b->next = pool.free[k];
      pool.free[k] = b;
      pool.cursor += k * kPoolGrain;
    }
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
