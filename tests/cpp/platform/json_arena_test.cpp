// A document's arena: large chunks handed from one document to the next, and under
// AddressSanitizer which of its memory is alive: a block is readable while a value holds it
// and poisoned once it died, also while the rest of the document keeps the arena, and the
// bytes just past a block are poisoned.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

// `n` numbers from `from` on, as an array's text.
std::string numbers(int from, int n) {
  std::string text = "[";
  for (int i = 0; i < n; ++i) text += (i ? "," : "") + std::to_string(from + i);
  return text + "]";
}

// Documents whose large arrays (more than an arena block) close at every kind of place on
// the reader's stack: first, after a few values, after more values than they hold, with
// large siblings after them, inside a large array, and as the root.
std::vector<std::string> large_array_documents() {
  const std::string big = numbers(0, 5000);
  const std::string big2 = numbers(7, 3000);
  return {
      R"({"a":)" + big + "}",
      R"({"a":1,"b":"two","c":)" + big + R"(,"d":null})",
      numbers(0, 6000),
      "[" + big.substr(1, big.size() - 2) + "," + big2 + "]",  // after more values than it holds
      "[" + big2.substr(1, big2.size() - 2) + "," + big + "]",  // after fewer, in a large root
      R"({"a":)" + big + R"(,"b":)" + big2 + R"(,"c":[)" + big + "," + big2 + "]}",
      "[" + big + "," + big2 + "," + R"({"k":)" + big + "}]",
  };
}

// A large array closing on the reader's stack takes the stack's block: the document reads
// back as written, its parts outlive it however they are taken, and a document dropped
// untouched, or a read that fails after its arrays closed, gives every block back.
TEST(Arena, LargeArraysLeaveTheReaderWhereTheyLie) {
  for (const std::string& text : large_array_documents()) {
    const Value doc = *parse(text);
    ASSERT_EQ(write(doc), text);
    std::vector<Value> parts;
    std::vector<std::string> want;
    for (std::size_t i = 0; i < doc.size(); ++i) {
      const Value& part = doc.is_array() ? doc.as_array()[i] : (doc.as_object().begin() + i)->second;
      parts.push_back(part);
      want.push_back(write(part));
    }
    Value changed = *parse(text);
    if (changed.is_array()) {
      changed.mut_array().back() = Value("last");
    } else {
      for (auto& [key, value] : changed.mut_object()) {
        if (value.is_array()) {
          value.mut_array().push_back(Value(true));
          break;
        }
      }
    }
    EXPECT_NE(write(changed), text);
    { Value dropped = *parse(text); }
    EXPECT_FALSE(parse(text.substr(0, text.size() - 1)).has_value());  // fails after its arrays closed
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(write(parts[i]), want[i]) << text.substr(0, 40) << " part " << i;
  }
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  // Dropped untouched over and over: nothing stays behind (the sanitizer build's leak check
  // covers the same).
  auto in_use = [] {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const std::vector<std::string> texts = large_array_documents();
  for (const std::string& text : texts) (void)parse(text);
  const std::size_t before = in_use();
  for (int round = 0; round < 20; ++round) {
    for (const std::string& text : texts) {
      EXPECT_TRUE(parse(text).has_value());
      EXPECT_FALSE(parse(text.substr(0, text.size() - 1)).has_value());
    }
  }
  EXPECT_LT(in_use(), before + 64 * 1024);
#endif
}

#if defined(__SANITIZE_ADDRESS__)

bool poisoned(const void* p) { return __asan_address_is_poisoned(p) != 0; }

TEST(ArenaUnderAsan, BlockPoisonedOnceItsValueDiesWhileTheArenaLives) {
  // The inner array after a value: small, in a chunk of the arena; large, in the reader's
  // own block, handed over with the values before it moved out, or whole when it starts
  // the stack.
  const std::string big = numbers(0, 3000);
  for (const std::string& text : {std::string(R"(["keep",[1,2,3]])"), R"(["keep",)" + big + "]",
                                  R"({"a":)" + big + R"(,"b":"keep"})"}) {
    Value doc = *parse(text);
    const bool object = doc.is_object();
    Value keep = object ? *doc.find("b") : doc.as_array()[0];  // holds the document's arena to the end
    Value inner = object ? *doc.find("a") : doc.as_array()[1];
    const std::size_t n = inner.size();
    const Value* first = inner.as_array().data();
    const char* past = reinterpret_cast<const char*>(first + n);
    EXPECT_FALSE(poisoned(first)) << n;
    EXPECT_FALSE(poisoned(past - 1)) << n;
    EXPECT_TRUE(poisoned(past)) << n << ": an overrun of the block is not caught";

    doc = Value();  // the outer container dies; the inner one is still held
    EXPECT_FALSE(poisoned(first)) << n;
    EXPECT_EQ(write(inner), n == 3 ? "[1,2,3]" : big);
    inner = Value();
    EXPECT_TRUE(poisoned(first)) << n;
    EXPECT_TRUE(poisoned(past - 1)) << n;
    EXPECT_TRUE(keep.as_string() == "keep");
  }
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
