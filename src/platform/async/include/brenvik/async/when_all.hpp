#pragma once
// Joining tasks on the one scheduler thread: every task is started (in input order), each runs
// until it finishes or waits, and the join completes once all have finished. Results come back in
// input order whatever the order of finishing. There is no short-circuit: when tasks throw, all
// still run to their end and the first exception in input order is rethrown.
#include <cstddef>
#include <exception>
#include <optional>
#include <vector>

#include "brenvik/async/task.hpp"

namespace brenvik::async {

namespace detail {

struct JoinState {
  std::size_t remaining = 0;
  std::coroutine_handle<> parent;

  void child_done() noexcept {
    if (--remaining == 0) resume_later(parent);
  }
};

// Starts every runner; the last one to finish queues the joining task. Always suspends (see
// task.hpp on why).
struct JoinAwaiter {
  std::vector<Task<void>>& runners;
  JoinState& state;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) noexcept {
    state.parent = h;
    if (runners.empty()) {
      resume_later(h);
      return;
    }
    for (auto& r : runners) TaskAccess<void>::handle(r).resume();
  }
  void await_resume() const noexcept {}
};

// References point into the frame of the joining task, which outlives every runner.
template <class T>
Task<void> join_one(Task<T>& task, std::optional<T>& slot, std::exception_ptr& error, JoinState& state) {
  try {
    slot.emplace(co_await task);
  } catch (...) {
    error = std::current_exception();
  }
  state.child_done();
}

inline Task<void> join_one_void(Task<void>& task, std::exception_ptr& error, JoinState& state) {
  try {
    co_await task;
  } catch (...) {
    error = std::current_exception();
  }
  state.child_done();
}

}  // namespace detail

// Runs all `tasks` together and yields their values in input order.
template <class T>
Task<std::vector<T>> when_all(std::vector<Task<T>> tasks) {
  const std::size_t n = tasks.size();
  std::vector<std::optional<T>> slots(n);
  std::vector<std::exception_ptr> errors(n);
  detail::JoinState state;
  state.remaining = n;
  std::vector<Task<void>> runners;  // declared last: destroyed before what it points into
  runners.reserve(n);
  for (std::size_t i = 0; i < n; ++i) runners.push_back(detail::join_one(tasks[i], slots[i], errors[i], state));
  co_await detail::JoinAwaiter{runners, state};
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
  std::vector<T> out;
  out.reserve(n);
  for (auto& s : slots) out.push_back(std::move(*s));
  co_return out;
}

// Runs all `tasks` together and completes when every one has finished.
inline Task<void> when_all(std::vector<Task<void>> tasks) {
  const std::size_t n = tasks.size();
  std::vector<std::exception_ptr> errors(n);
  detail::JoinState state;
  state.remaining = n;
  std::vector<Task<void>> runners;
  runners.reserve(n);
  for (std::size_t i = 0; i < n; ++i) runners.push_back(detail::join_one_void(tasks[i], errors[i], state));
  co_await detail::JoinAwaiter{runners, state};
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace brenvik::async
