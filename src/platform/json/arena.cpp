#include "brenvik/json/arena.hpp"

#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <new>

namespace brenvik::json::detail {
namespace {

// Small first: a value read inside a record (a metadata member, say) keeps its arena for
// as long as it lives.
constexpr std::size_t kMinChunk = 512;
constexpr std::size_t kMaxChunk = 8 * 1024 * 1024;
// Chunks from this size on are mapped and unmapped directly, so that their pages go back
// to the system the moment the document dies, whatever else the heap holds. Smaller ones
// come from malloc, which reuses them without faulting pages in again.
constexpr std::size_t kMappedChunk = 4 * 1024 * 1024;
constexpr std::size_t kChunkHead = 32;
constexpr std::size_t kTrimAfter = std::size_t{16} << 20;  // a Chunk, rounded to keep blocks 16-byte aligned

}  // namespace

Arena* Arena::create() {
  if (!kArenaEnabled) return nullptr;
  return new Arena(kMinChunk);
}

void Arena::add_chunk(std::size_t need) {
  static_assert(sizeof(Chunk) <= kChunkHead);
  std::size_t bytes = std::max(next_chunk_, need + kChunkHead);
  next_chunk_ = std::min(next_chunk_ * 2, kMaxChunk);
  bool mapped = bytes >= kMappedChunk;
  void* p;
  if (mapped) {
    bytes = (bytes + 4095) & ~std::size_t{4095};
    p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
  } else {
    p = std::malloc(bytes);
    if (p == nullptr) throw std::bad_alloc();
  }
  auto* c = static_cast<Chunk*>(p);
  c->next = chunks_;
  c->bytes = bytes;
  c->mapped = mapped;
  chunks_ = c;
  cursor_ = static_cast<char*>(p) + kChunkHead;
  end_ = static_cast<char*>(p) + bytes;
}

void Arena::destroy() noexcept {
  std::size_t total = 0;
  for (Chunk* c = chunks_; c != nullptr;) {
    total += c->bytes;
    Chunk* next = c->next;
    if (c->mapped) {
      ::munmap(c, c->bytes);
    } else {
      std::free(c);
    }
    c = next;
  }
  delete this;
#if defined(__GLIBC__)
  // A large document dying marks the end of a large call: what the call's other work
  // freed around it goes back to the system too, instead of staying in the heap's free
  // lists for the life of the process. Rare (one per large document) and bounded by the
  // size of the heap.
  if (total >= kTrimAfter) ::malloc_trim(0);
#endif
}

}  // namespace brenvik::json::detail
