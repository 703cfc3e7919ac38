// The poll of a waiting block_on: how often it is asked, and what a stop leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/async/when_all.hpp"
#include "brenvik/http/client.hpp"
#include "platform/http_test_server.hpp"

namespace brenvik::async {
namespace {

using namespace std::chrono_literals;

// Says stop on its `stop_at`-th call (never when 0) and counts every call.
struct CountingPoll {
  int stop_at = 0;
  int calls = 0;
  Poll fn() {
    return [this] { return ++calls == stop_at; };
  }
};

Task<int> sleeper(std::shared_ptr<int> alive, std::chrono::milliseconds d) {
  co_await sleep_for(d);
  co_return ++*alive;
}

// A tree of waits: two sleepers joined, and a busy one that keeps yielding between short naps.
Task<int> tree(std::shared_ptr<int> alive) {
  auto busy = [](std::shared_ptr<int> a) -> Task<int> {
    for (;;) {
      co_await yield_now();
      co_await sleep_for(1ms);
      ++*a;
    }
  };
  std::vector<Task<int>> v;
  v.push_back(sleeper(alive, 1h));
  v.push_back(sleeper(alive, 1h));
  v.push_back(busy(alive));
  auto r = co_await when_all(std::move(v));
  co_return r[0];
}

TEST(AsyncPoll, StopDropsTheWholeTaskAndLeavesTheSchedulerUsable) {
  for (int stop_at : {1, 2, 5}) {
    SCOPED_TRACE(stop_at);
    auto alive = std::make_shared<int>(0);
    CountingPoll poll{stop_at};
    Scheduler s;
    std::expected<int, Dropped> r = s.block_on(tree(alive), poll.fn());
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(poll.calls, stop_at);  // not asked again once it said stop
    EXPECT_EQ(alive.use_count(), 1);  // every frame of the tree is gone
    // Nothing of the dropped tree is left queued or timed: a new task runs alone.
    auto after = s.block_on(sleeper(alive, 2ms), poll.fn());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(alive.use_count(), 1);
  }
}

TEST(AsyncPoll, AskedWhileWaitingOnlyAndAtLeastEveryInterval) {
  CountingPoll never;
  auto alive = std::make_shared<int>(0);
  // A task that never waits finishes without a look at the poll.
  EXPECT_EQ(block_on(sleeper(alive, 0ms), never.fn()).value(), 1);
  EXPECT_EQ(never.calls, 0);
  // A 350 ms wait covers three whole intervals, so the poll is asked at least three times;
  // it never says stop, so the value comes through.
  EXPECT_EQ(block_on(sleeper(alive, 350ms), never.fn()).value(), 2);
  EXPECT_GE(never.calls, 3);
  // An empty poll is no poll; a void task yields an empty expected.
  auto nap = []() -> Task<void> { co_await sleep_for(120ms); };
  EXPECT_TRUE(block_on(nap(), Poll{}).has_value());
}

// Dropping a run mid-transfer: the transfers go (their easy handles and connections closed, as
// the sanitizer build checks), and the client serves the next call.
http::Request request(const testing::TestServer& server, const char* path) {
  http::Request r;
  r.url = server.url(path);
  r.body = "{}";
  return r;
}

Task<std::string> fetch(http::Client& client, http::Request req, std::atomic<int>& stage) {
  stage = 1;
  auto response = co_await client.post(std::move(req));
  if (!response) co_return "error: " + response.error().message;
  stage = 2;
  std::string body;
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) co_return "error: " + chunk.error().message;
    if (!*chunk) co_return body;
    body += **chunk;
    stage = 3;
  }
}

TEST(AsyncPoll, StopMidTransferFreesItAndTheClientGoesOn) {
  testing::Watchdog watchdog;
  testing::EnvScope env;
  testing::clear_proxy_env(env);
  testing::TestServer server([](testing::Connection& c, const testing::RawRequest& r) {
    if (r.target == "/silent") return;  // accepts and never answers
    if (r.target == "/half") {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst");  // and never the rest
      return;
    }
    c.send(testing::answer(200, "OK", "fine"));
  });
  struct Case {
    const char* path;
    int stop_stage;  // 1: the request is out; 3: the answer's first bytes were read
  };
  http::Client client;
  for (const Case& c : {Case{"/silent", 1}, Case{"/half", 3}, Case{"/silent", 1}}) {
    SCOPED_TRACE(c.path);
    std::atomic<int> stage{0};
    std::size_t seen = server.requests().size();
    int calls = 0;
    // Stops once the transfer is where the case wants it (or after 5 s, which fails below).
    Poll poll = [&] {
      ++calls;
      return (stage >= c.stop_stage && server.requests().size() > seen) || calls > 50;
    };
    auto r = block_on(fetch(client, request(server, c.path), stage), poll);
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(stage, c.stop_stage);
    EXPECT_LE(calls, 50);
    EXPECT_EQ(block_on(fetch(client, request(server, "/ok"), stage)), "fine");
  }
}

}  // namespace
}  // namespace brenvik::async
