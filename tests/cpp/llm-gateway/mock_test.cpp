// The scripted mock adapter: reply order, the repeated last reply, stream chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/gateway/mock.hpp"

namespace brenvik::gateway {
namespace {

// The usage, model and provider are fixed, so the tests compare whole responses with ==. The
// Anthropic provider shows that replies are returned exactly as scripted.
ChatResponse reply(std::string content) {
  ChatResponse r;
  r.content = std::move(content);
  r.model = "scripted";
  r.usage = {3, 4, std::nullopt, 7};
  r.provider = Provider::Anthropic;  // returned as scripted, whatever the mock stands in for
  return r;
}

struct Recorder {
  std::vector<std::string> pieces;
  // The callback captures this, so the Recorder must outlive every stream call that uses it. Each
  // piece is stored as its own string.
  DeltaCallback callback() {
    return [this](std::string_view s) { pieces.emplace_back(s); };
  }
};

TEST(MockAdapterTest, RepliesInTurnThenRepeatsTheLast) {
  // The script is consumed in order by complete and stream alike. Past its end the last reply
  // repeats, while the cursor keeps counting calls, reaching 4 here.
  MockAdapter mock({reply("A"), reply("B"), reply("C")}, {}, Provider::Openrouter);
  EXPECT_EQ(mock.provider(), Provider::Openrouter);
  Recorder rec;
  auto cb = rec.callback();
  EXPECT_EQ(*async::block_on(mock.complete({})), reply("A"));
  EXPECT_EQ(*async::block_on(mock.stream({}, cb)), reply("B"));
  EXPECT_EQ(*async::block_on(mock.complete({})), reply("C"));
  EXPECT_EQ(*async::block_on(mock.stream({}, cb)), reply("C"));
  EXPECT_EQ(rec.pieces, (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(mock.cursor(), 4u);
}

TEST(MockAdapterTest, EmptyScriptFailsWithoutCallbackOrCursorMove) {
  // The chunk list is ignored when there are no replies. Both calls fail with the same message and
  // leave the cursor at 0.
  MockAdapter mock({}, {{"never"}}, Provider::Mock);
  Recorder rec;
  auto cb = rec.callback();
  auto a = async::block_on(mock.complete({}));
  auto b = async::block_on(mock.stream({}, cb));
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  EXPECT_EQ(a.error().display(), "provider error: mock adapter has no responses");
  EXPECT_EQ(b.error().display(), "provider error: mock adapter has no responses");
  EXPECT_TRUE(rec.pieces.empty());
  EXPECT_EQ(mock.cursor(), 0u);
}

TEST(MockAdapterTest, StreamChunks) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> chunks;
    std::string content;
    std::vector<std::string> expected;
  };
  // Given chunks are emitted exactly, including an empty one, and content is not used for pieces.
  // With no chunks the whole content is sent as one piece, and empty content sends no piece at
  // all.
  const Case cases[] = {
      {"chunks given", {{"He", "llo", ""}}, "unrelated", {"He", "llo", ""}},
      {"empty chunk list falls back to content", {{}}, "whole", {"whole"}},
      {"no chunk entry falls back to content", {}, "whole", {"whole"}},
      {"no chunks and empty content", {}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MockAdapter mock({reply(c.content)}, c.chunks, Provider::Mock);
    Recorder rec;
    auto cb = rec.callback();
    auto result = async::block_on(mock.stream({}, cb));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, reply(c.content));
    EXPECT_EQ(rec.pieces, c.expected);
  }
}

// Eight threads each make one call. After sorting, the results must be exactly 0 to 7, so no two
// overlapping calls receive the same reply and none is skipped.
TEST(MockAdapterTest, OverlappingCallsTakeDistinctReplies) {
  constexpr int kThreads = 8;
  std::vector<ChatResponse> script;
  for (int i = 0; i < kThreads; ++i) script.push_back(reply(std::to_string(i)));
  MockAdapter mock(script, {}, Provider::Mock);
  std::vector<std::string> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { got[i] = async::block_on(mock.complete({}))->content; });
  for (auto& t : threads) t.join();
  std::sort(got.begin(), got.end());
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(got[i], std::to_string(i));
}

}  // namespace
}  // namespace brenvik::gateway
