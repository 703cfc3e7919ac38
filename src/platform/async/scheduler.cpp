#include "brenvik/async/scheduler.hpp"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace brenvik::async {

namespace {
thread_local Scheduler* t_current = nullptr;

// Restores the previous current scheduler, so nested block_on calls unwind cleanly.
class CurrentGuard {
 public:
  explicit CurrentGuard(Scheduler* s) noexcept : previous_(t_current) { t_current = s; }
  ~CurrentGuard() { t_current = previous_; }
  CurrentGuard(const CurrentGuard&) = delete;
  CurrentGuard& operator=(const CurrentGuard&) = delete;

 private:
  Scheduler* previous_;
};
}  // namespace

namespace detail {
void resume_later(std::coroutine_handle<> h) noexcept {
  if (Scheduler* s = t_current) {
    s->post(h);
  } else {
    h.resume();
  }
}
}  // namespace detail

Scheduler::~Scheduler() {
  auto hooks = std::move(drop_hooks_);
  drop_hooks_.clear();
  for (auto& [id, fn] : hooks) fn();
}

std::uint64_t Scheduler::on_drop(std::function<void()> fn) {
  std::uint64_t id = next_hook_id_++;
  drop_hooks_.emplace(id, std::move(fn));
  return id;
}

void Scheduler::cancel_on_drop(std::uint64_t id) noexcept { drop_hooks_.erase(id); }

Scheduler* Scheduler::current() noexcept { return t_current; }

TimerId Scheduler::add_timer(SteadyClock::time_point when, std::function<void()> fn) {
  TimerId id{when, next_timer_seq_++};
  timers_.emplace(std::make_pair(id.when, id.seq), std::move(fn));
  return id;
}

bool Scheduler::cancel_timer(TimerId id) noexcept { return timers_.erase({id.when, id.seq}) != 0; }

void Scheduler::watch(int fd, unsigned interest, std::function<void(unsigned)> fn) {
  watches_[fd] = Watch{interest, std::move(fn)};
}

void Scheduler::unwatch(int fd) noexcept { watches_.erase(fd); }

bool Scheduler::run_root(std::coroutine_handle<> root, const Poll* poll) {
  CurrentGuard guard(this);
  // The poll is asked when its interval has passed, or at once after a signal.
  const bool polled = poll != nullptr && *poll;
  auto next_poll = SteadyClock::now() + kPollInterval;
  auto stop_asked = [&](bool signalled) {
    if (!polled) return false;
    auto now = SteadyClock::now();
    if (!signalled && now < next_poll) return false;
    next_poll = now + kPollInterval;
    return (*poll)();
  };
  if (!root.done()) root.resume();
  while (!root.done()) {
    if (!ready_.empty()) {
      // Run what is ready now; whatever these resumptions queue runs on the next round, after
      // I/O and timers have had a look, so a busy task cannot starve a socket.
      std::size_t n = ready_.size();
      while (n-- > 0 && !ready_.empty()) {
        auto h = ready_.front();
        ready_.pop_front();
        h.resume();
      }
      if (root.done()) break;
      bool signalled = poll_once(false);
      fire_due_timers();
      if (!root.done() && stop_asked(signalled)) return false;
      continue;
    }
    if (timers_.empty() && watches_.empty())
      panic("async scheduler stalled: the task waits but nothing is left to wake it");
    bool signalled = polled ? poll_once(true, next_poll) : poll_once(true);
    fire_due_timers();
    if (!root.done() && stop_asked(signalled)) return false;
  }
  return true;
}

void Scheduler::drop_root(std::coroutine_handle<> root) noexcept {
  {
    // Frames deregister their timers, watches and transfers as they go, some through current().
    CurrentGuard guard(this);
    root.destroy();
  }
  // What was queued belonged to the frames just destroyed.
  ready_.clear();
}

bool Scheduler::poll_once(bool may_block, std::optional<SteadyClock::time_point> deadline) {
  int timeout_ms = 0;
  if (may_block) {
    std::optional<SteadyClock::time_point> until = deadline;
    if (!timers_.empty() && (!until || timers_.begin()->first.first < *until)) until = timers_.begin()->first.first;
    if (!until) {
      timeout_ms = -1;
    } else {
      auto wait = *until - SteadyClock::now();
      // Round up so a timer is never polled for just before it is due.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
      timeout_ms = ms <= 0 ? 0 : (ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
    }
  }
  if (watches_.empty()) {
    if (timeout_ms != 0 && ::poll(nullptr, 0, timeout_ms) < 0) return errno == EINTR;
    return false;
  }
  std::vector<pollfd> fds;
  fds.reserve(watches_.size());
  for (const auto& [fd, w] : watches_) {
    short ev = 0;
    if (w.interest & kReadable) ev |= POLLIN;
    if (w.interest & kWritable) ev |= POLLOUT;
    fds.push_back(pollfd{fd, ev, 0});
  }
  int rc = ::poll(fds.data(), fds.size(), timeout_ms);
  if (rc < 0) return errno == EINTR;  // the loop comes round again; a signal is looked at first
  if (rc == 0) return false;
  for (const auto& p : fds) {
    if (p.revents == 0) continue;
    // A callback may have dropped or replaced this watch; look it up afresh.
    auto it = watches_.find(p.fd);
    if (it == watches_.end()) continue;
    unsigned ready = 0;
    if (p.revents & POLLIN) ready |= kReadable;
    if (p.revents & POLLOUT) ready |= kWritable;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) ready |= kIoError;
    auto fn = it->second.fn;  // keep the callback alive even if it unwatches itself
    fn(ready);
  }
  return false;
}

void Scheduler::fire_due_timers() {
  auto now = SteadyClock::now();
  while (!timers_.empty() && timers_.begin()->first.first <= now) {
    auto node = timers_.extract(timers_.begin());
    node.mapped()();
  }
}

SleepAwaiter::~SleepAwaiter() {
  if (timer_ && scheduler_) scheduler_->cancel_timer(timer_);
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> h) {
  scheduler_ = Scheduler::current();
  if (!scheduler_) panic("sleep awaited outside a running scheduler");
  if (when_ <= SteadyClock::now()) {
    scheduler_->post(h);
    return;
  }
  // Resumed straight from the timer (a shallow stack), so no handle waits in the ready queue
  // where a destroyed task could leave it dangling.
  timer_ = scheduler_->add_timer(when_, [this, h] {
    timer_ = {};
    h.resume();
  });
}

}  // namespace brenvik::async
