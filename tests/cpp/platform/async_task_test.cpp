/*
 * Tests the coroutine Task type, when_all and the Scheduler behind block_on. A task starts only
 * when it is awaited or run by block_on, and it hands its value or its exception to the awaiter.
 * Long chains of synchronous or suspending awaits must neither grow the stack nor lose a parent.
 * when_all returns results in input order, interleaves its children at await points, and keeps
 * running all of them when one throws. The scheduler tests cover Scheduler::current, a Panic for a
 * task that can never resume, and file-descriptor watches.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/async/task.hpp"
#include "brenvik/async/when_all.hpp"

namespace brenvik::async {
namespace {

using namespace std::chrono_literals;

// Finishes without suspending, which is what the stack-depth test relies on.
Task<int> value_of(int v) { co_return v; }

Task<std::unique_ptr<std::string>> move_only(std::string s) { co_return std::make_unique<std::string>(s); }

Task<int> add(int a, int b) { co_return (co_await value_of(a)) + (co_await value_of(b)); }

// The throw comes after an await, so the exception leaves a coroutine that has already run, and
// block_on must rethrow it with its text intact.
Task<int> throws_after(int v) {
  co_await value_of(v);
  throw std::runtime_error("boom " + std::to_string(v));
}

TEST(AsyncTask, ValuesAndExceptionsReachTheAwaiter) {
  EXPECT_EQ(block_on(add(2, 3)), 5);
  EXPECT_EQ(*block_on(move_only("x")), "x");
  EXPECT_EQ(block_on(ready(std::string("r"))), "r");
  try {
    block_on(throws_after(7));
    FAIL() << "expected a throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "boom 7");
  }
}

TEST(AsyncTask, LazyUntilAwaited) {
  int runs = 0;
  // Counts how often the body runs; only starting the task moves `runs`.
  auto body = [&]() -> Task<void> {
    ++runs;
    co_return;
  };
  {
    Task<void> t = body();
    EXPECT_EQ(runs, 0);
  }
  // Destroying a task that never started runs none of its body.
  EXPECT_EQ(runs, 0);  // destroyed unstarted: the body never ran
  block_on(body());
  EXPECT_EQ(runs, 1);
}

// A million children that finish at once, awaited in a row, must not deepen the stack; this
// would overflow under ASan at -O0 if each await nested a resume.
TEST(AsyncTask, MillionSynchronousAwaitsKeepTheStackFlat) {
  // i & 7 cycles through 0 to 7, adding 28 per eight steps; 1'000'000 / 8 = 125'000 cycles, so the
  // sum is 3'500'000.
  auto loop = []() -> Task<long> {
    long sum = 0;
    for (int i = 0; i < 1'000'000; ++i) sum += co_await value_of(i & 7);
    co_return sum;
  };
  EXPECT_EQ(block_on(loop()), 3'500'000);
}

// g++ 12 -O2 corrupted arguments copied into a coroutine inside a loop of awaits when awaiters
// could skip suspension; this shape guards the always-suspending awaiters (release builds).
TEST(AsyncTask, ArgumentsCopiedIntoChildrenInALoopSurvive) {
  // Each leaf suspends once and returns 3 + 2 = 5, so four calls give 20; a damaged copy of either
  // argument would change that sum.
  auto leaf = [](std::shared_ptr<std::string> p, std::vector<std::string> words) -> Task<std::size_t> {
    co_await yield_now();
    co_return p->size() + words.size();
  };
  auto loop = [&](std::shared_ptr<std::string> s) -> Task<std::size_t> {
    std::shared_ptr<std::string> t = s;
    std::size_t n = 0;
    for (int i = 0; i < 4; ++i) n += co_await leaf(t, std::vector<std::string>(2, "w"));
    co_return n;
  };
  EXPECT_EQ(block_on(loop(std::make_shared<std::string>("abc"))), 20u);
}

TEST(AsyncTask, AsynchronousChainsResumeTheirParents) {
  auto leaf = [](int v) -> Task<int> {
    co_await yield_now();
    co_return v;
  };
  // Each leaf suspends, so all 10'000 results reach the loop only if the scheduler resumes the
  // parent every time.
  auto chain = [&]() -> Task<int> {
    int sum = 0;
    for (int i = 0; i < 10'000; ++i) sum += co_await leaf(1);
    co_return sum;
  };
  EXPECT_EQ(block_on(chain()), 10'000);
}

// Destroying a join whose children sleep frees the whole tree and cancels their timers.
TEST(AsyncTask, StartedTaskDroppedWhileSleepingReleasesEverything) {
  auto counter = std::make_shared<int>(0);
  auto sleeper = [](std::shared_ptr<int> c) -> Task<int> {
    co_await sleep_for(1h);
    co_return ++*c;
  };
  auto body = [&]() -> Task<int> {
    std::vector<Task<int>> v;
    v.push_back(sleeper(counter));
    v.push_back(sleeper(counter));
    Task<std::vector<int>> joined = when_all(std::move(v));
    // Begin the join from a helper that gives up once the children are parked.
    auto probe = [](Task<std::vector<int>>& j) -> Task<void> {
      struct StartOnly {
        Task<std::vector<int>>& j;
        bool await_ready() { return false; }
        // Resumes the join's own handle directly, then returns false so the probe goes on at once;
        // by then the join has run until both sleepers wait on their one-hour timers.
        bool await_suspend(std::coroutine_handle<>) {
          detail::TaskAccess<std::vector<int>>::handle(j).resume();
          return false;
        }
        void await_resume() {}
      };
      co_await StartOnly{j};
    };
    co_await probe(joined);
    // The join has started but not finished when `body` returns.
    EXPECT_FALSE(joined.done());
    co_return 0;  // `joined` is dropped here with both children asleep
  };
  EXPECT_EQ(block_on(body()), 0);
  // A use count of 1 means both sleeper frames, each holding a copy, are gone; a value of 0 means
  // neither of them woke.
  EXPECT_EQ(counter.use_count(), 1);
  EXPECT_EQ(*counter, 0);
}

TEST(AsyncWhenAll, ResultsInInputOrderWhileFinishingOutOfOrder) {
  std::vector<int> finished;
  // Sleeps of 30, 1 and 15 ms finish in the order 1, 2, 0, while each result (id times 10) stays
  // at its input position.
  auto after = [&](int id, int ms) -> Task<int> {
    co_await sleep_for(std::chrono::milliseconds(ms));
    finished.push_back(id);
    co_return id * 10;
  };
  std::vector<Task<int>> v;
  v.push_back(after(0, 30));
  v.push_back(after(1, 1));
  v.push_back(after(2, 15));
  v.push_back(value_of(30));  // finishes inline
  EXPECT_EQ(block_on(when_all(std::move(v))), (std::vector<int>{0, 10, 20, 30}));
  // All three sleeps were pending together: they woke in time order, not input order.
  EXPECT_EQ(finished, (std::vector<int>{1, 2, 0}));
}

TEST(AsyncWhenAll, InterleavesAtAwaitPoints) {
  std::string log;
  // Each yield puts the worker behind the others, which gives round-robin order.
  auto worker = [&](char id) -> Task<void> {
    for (int i = 0; i < 3; ++i) {
      log += id;
      co_await yield_now();
    }
  };
  std::vector<Task<void>> v;
  v.push_back(worker('a'));
  v.push_back(worker('b'));
  v.push_back(worker('c'));
  block_on(when_all(std::move(v)));
  EXPECT_EQ(log, "abcabcabc");
}

TEST(AsyncWhenAll, NoShortCircuitAndFirstErrorInInputOrder) {
  int completed = 0;
  // Both ok children finish even though bad(1) threw; the error that propagates is that of the
  // first failing child in input order.
  auto ok = [&]() -> Task<int> {
    co_await yield_now();
    ++completed;
    co_return 1;
  };
  auto bad = [](int v) -> Task<int> {
    co_await yield_now();
    throw std::runtime_error("bad " + std::to_string(v));
  };
  std::vector<Task<int>> v;
  v.push_back(ok());
  v.push_back(bad(1));
  v.push_back(ok());
  v.push_back(bad(2));
  try {
    block_on(when_all(std::move(v)));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "bad 1");
  }
  EXPECT_EQ(completed, 2);
}

TEST(AsyncWhenAll, EmptyAndNestedJoins) {
  // Empty joins return at once, both for values and for void.
  EXPECT_TRUE(block_on(when_all(std::vector<Task<int>>{})).empty());
  block_on(when_all(std::vector<Task<void>>{}));
  auto inner = [](int base) -> Task<std::vector<int>> {
    std::vector<Task<int>> v;
    for (int i = 0; i < 3; ++i) v.push_back(value_of(base + i));
    co_return co_await when_all(std::move(v));
  };
  std::vector<Task<std::vector<int>>> outer;
  outer.push_back(inner(0));
  outer.push_back(inner(10));
  auto r = block_on(when_all(std::move(outer)));
  EXPECT_EQ(r, (std::vector<std::vector<int>>{{0, 1, 2}, {10, 11, 12}}));
}

TEST(AsyncScheduler, CurrentIsSetOnlyInsideBlockOn) {
  // current is null outside block_on and points to the running scheduler inside it.
  EXPECT_EQ(Scheduler::current(), nullptr);
  Scheduler s;
  auto probe = [&]() -> Task<bool> { co_return Scheduler::current() == &s; };
  EXPECT_TRUE(s.block_on(probe()));
  EXPECT_EQ(Scheduler::current(), nullptr);
}

TEST(AsyncScheduler, StalledTaskPanicsInsteadOfHanging) {
  // Suspends without arranging any resumption, leaving the scheduler nothing to run; a
  // default-constructed task also makes block_on throw Panic.
  struct Never {
    bool await_ready() { return false; }
    void await_suspend(std::coroutine_handle<>) {}
    void await_resume() {}
  };
  auto stuck = []() -> Task<void> { co_await Never{}; };
  EXPECT_THROW(block_on(stuck()), Panic);
  Task<int> empty;
  EXPECT_THROW(block_on(std::move(empty)), Panic);
}

TEST(AsyncScheduler, WatchesReportReadiness) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Scheduler s;
  std::string got;
  auto reader = [&]() -> Task<void> {
    struct Readable {
      Scheduler& s;
      int fd;
      bool await_ready() { return false; }
      // The callback removes the watch before it resumes the reader, so the reader runs with no
      // watch left on the descriptor.
      void await_suspend(std::coroutine_handle<> h) {
        s.watch(fd, kReadable, [this, h](unsigned) {
          s.unwatch(fd);
          h.resume();
        });
      }
      void await_resume() {}
    };
    co_await Readable{s, fds[0]};
    char c = 0;
    if (::read(fds[0], &c, 1) == 1) got += c;
  };
  auto writer = [&]() -> Task<void> {
    // The 2 ms sleep makes the reader wait on the watch before any byte is in the pipe.
    co_await sleep_for(2ms);
    EXPECT_EQ(::write(fds[1], "z", 1), 1);
  };
  std::vector<Task<void>> v;
  v.push_back(reader());
  v.push_back(writer());
  s.block_on(when_all(std::move(v)));
  // Only one byte was written, so exactly one character is read.
  EXPECT_EQ(got, "z");
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace brenvik::async
