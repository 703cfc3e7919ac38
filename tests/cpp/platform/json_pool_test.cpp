/*
 * Exercises the block pool directly and through parsed values. Each block comes back 16-byte
 * aligned, and a freed block is handed out again for the same size while the pool is on. Blocks
 * freed on a thread stay available after that thread exits, and values parsed on one thread may be
 * dropped on another.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "brenvik/json/pool.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/value.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik::json {
namespace {

TEST(JsonPool, BlocksAreReusedAndAligned) {
  std::vector<void*> blocks;
  for (std::size_t size : {1u, 16u, 17u, 100u, 512u, 513u, 4096u}) {
    void* p = detail::pool_allocate(size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
    std::memset(p, 0xAB, size);
    blocks.push_back(p);
    detail::pool_deallocate(p, size);
    void* q = detail::pool_allocate(size);
    // Reuse is checked only with the pool on and within its largest pooled size; otherwise the
    // block may come from elsewhere.
    if (detail::kPoolEnabled && size <= detail::kMaxPooled) {
      EXPECT_EQ(p, q);
    }
    detail::pool_deallocate(q, size);
  }
}

TEST(JsonPool, ValuesMayBeDroppedOnAnotherThread) {
  std::vector<Value> made;
  for (int i = 0; i < 1000; ++i) made.push_back(*parse(R"({"a":[1,"two",{"b":null}],"s":"a longer string than sixteen"})"));
  std::thread([moved = std::move(made)]() mutable { moved.clear(); }).join();
  // The other thread's free lists keep those blocks; this thread keeps allocating.
  Value v = *parse(R"({"x":[1,2,3]})");
  EXPECT_EQ(write(v), R"({"x":[1,2,3]})");
}

TEST(JsonPool, BlocksOfAnExitedThreadAreReused) {
  if (!detail::kPoolEnabled) GTEST_SKIP() << "the pool is off in sanitizer builds";
  std::vector<void*> freed;
  std::thread([&] {
    for (int i = 0; i < 64; ++i) freed.push_back(detail::pool_allocate(48));
    for (void* p : freed) detail::pool_deallocate(p, 48);
  }).join();
  void* reused = nullptr;
  std::thread([&] {
    reused = detail::pool_allocate(48);
    detail::pool_deallocate(reused, 48);
  }).join();
  // The second thread's 48-byte block must be one of the 64 blocks the exited thread freed.
  EXPECT_NE(std::find(freed.begin(), freed.end(), reused), freed.end());
}

}  // namespace
}  // namespace brenvik::json
