// A document's arena: large chunks handed from one document to the next, and under
// AddressSanitizer which of its memory is alive: a block is readable while a value holds it
// and poisoned once it died, also while the rest of the document keeps the arena, and the
// bytes just past a block are poisoned.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brenvik/json/reader.hpp"
#include "brenvik/json/value.hpp"
#include "brenvik/json/writer.hpp"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace brenvik::json {
namespace {

// `n` small objects: a document whose arena grows into chunks of megabytes.
std::string records(int n, char tag) {
  std::string text = "[";
  for (int i = 0; i < n; ++i) {
    if (i != 0) text += ',';
    text += "{\"a\":[" + std::to_string(i) + ",\"" + tag + "\\n\"],\"b\":{\"c\":null}}";
  }
  return text + "]";
}

TEST(Arena, LargeChunksOfADeadDocumentServeTheNextOnes) {
  // Sizes up and down, some documents kept alive across later reads: a kept chunk larger
  // than asked, one too small, and chunks of live documents never handed out.
  std::vector<Value> alive;
  for (auto [n, tag] : {std::pair{30000, 'x'}, {10000, 'y'}, {45000, 'z'}, {30000, 'w'}, {2000, 'v'}, {45000, 'u'}}) {
    const std::string text = records(n, tag);
    Value doc = *parse(text);
    ASSERT_TRUE(write(doc) == text) << n << tag;
    if (tag == 'y' || tag == 'w') alive.push_back(std::move(doc));
  }
  EXPECT_TRUE(write(alive[0]) == records(10000, 'y'));
  EXPECT_TRUE(write(alive[1]) == records(30000, 'w'));
}

#if defined(__SANITIZE_ADDRESS__)

bool poisoned(const void* p) { return __asan_address_is_poisoned(p) != 0; }

TEST(ArenaUnderAsan, BlockPoisonedOnceItsValueDiesWhileTheArenaLives) {
  // Not the first element: the reader hands its own heap block to an array that starts there.
  Value doc = *parse(R"(["keep",[1,2,3]])");
  Value keep = doc.as_array()[0];  // holds the document's arena to the end
  Value inner = doc.as_array()[1];
  const Value* first = inner.as_array().data();
  const char* past = reinterpret_cast<const char*>(first + 3);
  EXPECT_FALSE(poisoned(first));
  EXPECT_FALSE(poisoned(past - 1));
  EXPECT_TRUE(poisoned(past)) << "an overrun of the block is not caught";

  doc = Value();  // the outer array dies; the inner one is still held
  EXPECT_FALSE(poisoned(first));
  inner = Value();
  EXPECT_TRUE(poisoned(first));
  EXPECT_TRUE(poisoned(past - 1));
  EXPECT_TRUE(keep.as_string() == "keep");
}

void read_first(const auto& text) {
  volatile char c = text[0];
  (void)c;
}

TEST(ArenaUnderAsanDeathTest, ReadingADeadStringIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Short, so that no other allocation holds its text; escaped, so that it is not a view.
  Value doc = *parse(R"(["a\tb", "keep"])");
  Value keep = doc.as_array()[1];
  const auto& text = doc.as_array()[0].as_string();
  read_first(text);  // alive: fine
  doc = Value();
  EXPECT_DEATH(read_first(text), "AddressSanitizer: (use-after-poison|heap-use-after-free)");
  EXPECT_TRUE(keep.as_string() == "keep");
}

#endif

}  // namespace
}  // namespace brenvik::json
