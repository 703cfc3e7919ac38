// Under AddressSanitizer a document's arena tells the sanitizer which of its memory is alive:
// a block is readable while a value holds it and poisoned once it died, also while the rest
// of the document keeps the arena, and the bytes just past a block are poisoned.
#if defined(__SANITIZE_ADDRESS__)
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include "brenvik/json/reader.hpp"
#include "brenvik/json/value.hpp"

namespace brenvik::json {
namespace {

bool poisoned(const void* p) { return __asan_address_is_poisoned(p) != 0; }

TEST(ArenaUnderAsan, BlockPoisonedOnceItsValueDiesWhileTheArenaLives) {
  Value doc = *parse(R"([[1,2,3],"keep"])");
  Value keep = doc.as_array()[1];  // holds the document's arena to the end
  Value inner = doc.as_array()[0];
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
  Value doc = *parse(R"(["an escaped\ttext, longer than any inline buffer", "keep"])");
  Value keep = doc.as_array()[1];
  const auto& text = doc.as_array()[0].as_string();
  read_first(text);  // alive: fine
  doc = Value();
  EXPECT_DEATH(read_first(text), "AddressSanitizer: (use-after-poison|heap-use-after-free)");
  EXPECT_TRUE(keep.as_string() == "keep");
}

}  // namespace
}  // namespace brenvik::json
#endif
