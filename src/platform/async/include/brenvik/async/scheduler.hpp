#pragma once
// The single-threaded scheduler that runs a call's tasks: a ready queue, timers and an I/O driver
// (file descriptors watched with poll(2); the HTTP client registers libcurl's sockets and timer
// here). One scheduler serves one blocking call: `block_on` runs a task to its end on the calling
// thread and returns its value. Not thread-safe: every member is called on the thread that runs
// `block_on`; nothing here starts a thread.
//
// There is no timeout anywhere, so a call can wait for ever on a peer that never answers. To let
// the caller's host end such a call (Ctrl-C), `block_on` takes a poll function: while the loop
// waits it asks the poll at least every `kPollInterval`, and at once when a signal cut a wait
// short; when the poll says stop, the task is dropped whole and `block_on` yields `Dropped`.
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "brenvik/async/task.hpp"

namespace brenvik::async {

using SteadyClock = std::chrono::steady_clock;

// Bits of interest and of readiness for a watched file descriptor.
enum IoEvents : unsigned { kReadable = 1u, kWritable = 2u, kIoError = 4u };

// Identifies one pending timer for cancellation; 0 is never issued.
struct TimerId {
  SteadyClock::time_point when{};
  std::uint64_t seq = 0;
  explicit operator bool() const noexcept { return seq != 0; }
};

// Asked by a waiting `block_on`; returns true when the call must stop. Must not throw or touch
// the scheduler (a host typically checks for a pending signal here).
using Poll = std::function<bool()>;
inline constexpr std::chrono::milliseconds kPollInterval{100};

// What `block_on` yields when its poll said stop: the task was destroyed unfinished, with every
// coroutine frame it held and every timer, watch and transfer those frames had registered.
struct Dropped {};

class Scheduler {
 public:
  Scheduler() = default;
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // The scheduler whose `block_on` is running on this thread, or nullptr outside any.
  static Scheduler* current() noexcept;

  // Runs `task` to its end, driving ready tasks, timers and I/O, and returns its value (or
  // rethrows what it threw). Panics when the task waits and nothing is left that could wake it.
  // May be called again after it returns; nested calls run their own loop.
  template <class T>
  T block_on(Task<T> task) {
    auto h = detail::TaskAccess<T>::handle(task);
    if (!h) panic("block_on was given an empty async task");
    run_root(h, nullptr);
    return h.promise().take();
  }

  // As above, asking `poll` (unless it is empty) while waiting; yields `Dropped` when it said
  // stop. Must be the outermost loop of this scheduler: a drop forgets every queued resumption.
  template <class T>
  std::expected<T, Dropped> block_on(Task<T> task, const Poll& poll) {
    auto h = detail::TaskAccess<T>::handle(task);
    if (!h) panic("block_on was given an empty async task");
    if (!run_root(h, &poll)) {
      drop_root(detail::TaskAccess<T>::release(task));
      return std::unexpected(Dropped{});
    }
    if constexpr (std::is_void_v<T>) {
      h.promise().take();
      return {};
    } else {
      return h.promise().take();
    }
  }

  // Queues a suspended coroutine to be resumed by the loop, in FIFO order.
  void post(std::coroutine_handle<> h) { ready_.push_back(h); }

  // Calls `fn` once from the loop at or after `when`. Callbacks run in time order, then in the
  // order they were added. `fn` may add or cancel timers and watches.
  TimerId add_timer(SteadyClock::time_point when, std::function<void()> fn);
  // Cancels a pending timer; returns false when it already ran or was cancelled.
  bool cancel_timer(TimerId id) noexcept;

  // Watches `fd` for `interest` (kReadable | kWritable), replacing any earlier watch of it;
  // `fn` gets the ready bits (kIoError for errors and hang-ups). `fn` may change any watch.
  void watch(int fd, unsigned interest, std::function<void(unsigned)> fn);
  void unwatch(int fd) noexcept;

  // Calls `fn` when this scheduler is destroyed, so an I/O driver bound to it (an HTTP client
  // that outlives the call) can let go of it. Returns an id for `cancel_on_drop`.
  std::uint64_t on_drop(std::function<void()> fn);
  void cancel_on_drop(std::uint64_t id) noexcept;

 private:
  struct Watch {
    unsigned interest;
    std::function<void(unsigned)> fn;
  };
  // Returns false when `poll` (if any) said stop before `root` finished.
  bool run_root(std::coroutine_handle<> root, const Poll* poll);
  void drop_root(std::coroutine_handle<> root) noexcept;
  // Waits for I/O (up to the next timer, and up to `deadline` when given, when `may_block`) and
  // runs the ready watches. Returns true when a signal cut the wait short.
  bool poll_once(bool may_block, std::optional<SteadyClock::time_point> deadline = std::nullopt);
  void fire_due_timers();

  std::deque<std::coroutine_handle<>> ready_;
  std::map<std::pair<SteadyClock::time_point, std::uint64_t>, std::function<void()>> timers_;
  std::uint64_t next_timer_seq_ = 1;
  std::map<int, Watch> watches_;
  std::map<std::uint64_t, std::function<void()>> drop_hooks_;
  std::uint64_t next_hook_id_ = 1;
};

// Builds a scheduler for this call, runs `task` on it to its end and drops the scheduler
// before returning the task's value.
template <class T>
T block_on(Task<T> task) {
  Scheduler scheduler;
  return scheduler.block_on(std::move(task));
}
template <class T>
std::expected<T, Dropped> block_on(Task<T> task, const Poll& poll) {
  Scheduler scheduler;
  return scheduler.block_on(std::move(task), poll);
}

// Awaitable that resumes the caller from the scheduler's timers at or after `when`. A task
// destroyed while it sleeps cancels its timer. Needs a running scheduler.
class SleepAwaiter {
 public:
  explicit SleepAwaiter(SteadyClock::time_point when) noexcept : when_(when) {}
  SleepAwaiter(const SleepAwaiter&) = delete;
  SleepAwaiter& operator=(const SleepAwaiter&) = delete;
  ~SleepAwaiter();
  bool await_ready() const noexcept { return false; }  // always suspends: see task.hpp
  void await_suspend(std::coroutine_handle<> h);
  void await_resume() noexcept { timer_ = {}; }

 private:
  SteadyClock::time_point when_;
  Scheduler* scheduler_ = nullptr;
  TimerId timer_;
};

inline SleepAwaiter sleep_for(std::chrono::milliseconds d) noexcept {
  return SleepAwaiter(SteadyClock::now() + d);
}

// Awaitable that lets every other ready task run before the caller goes on.
struct YieldAwaiter {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const noexcept { detail::resume_later(h); }
  void await_resume() const noexcept {}
};
inline YieldAwaiter yield_now() noexcept { return {}; }

}  // namespace brenvik::async
