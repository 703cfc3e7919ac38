#pragma once
// A lazy coroutine task: `Task<T>` starts when it is first awaited (or handed to `block_on`)
// and yields its `co_return` value, or rethrows what its body threw, to the one awaiter.
//
// Ownership: a task owns its coroutine frame; destroying the task destroys the frame and with it
// every child task the frame holds, finished or not. A suspended task must only be destroyed while
// it waits on something that deregisters itself (the scheduler's timers and I/O waits do).
// Move-only. Not thread-safe: every task of a call runs on the thread of that call's scheduler.
//
// Stack use: awaiting a task starts it inline; when it finishes, its awaiter is queued on the
// scheduler's ready queue and resumed from the loop, so a long run of children that finish at once
// never deepens the stack (no reliance on tail calls, which -O0 and sanitizer builds lack).
//
// Every awaiter of this library always suspends (await_ready is constantly false, await_suspend
// returns void) and resumes through the ready queue when it has nothing to wait for. g++ 12 at -O2
// miscompiles awaits that may skip their suspension (a bool await_suspend, or an await_ready
// that can be true) when the awaited expression holds temporaries: arguments copied into a
// coroutine came out corrupted. Keep that shape in any new awaiter.
// A second g++ 12 fault this library cannot hide: a braced argument inside a co_await
// (`co_await f({a, b})`, `co_await g(T{...})` with a class type) is copied bytewise into the
// frame and later freed twice. Build such an argument into a named variable first.
#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "brenvik/platform/panic.hpp"

namespace brenvik::async {

template <class T = void>
class Task;

namespace detail {

// Queues `h` on the running scheduler's ready queue; without a scheduler, resumes it inline.
void resume_later(std::coroutine_handle<> h) noexcept;

struct PromiseBase {
  std::coroutine_handle<> continuation;  // the awaiting coroutine, queued when this one ends
  std::exception_ptr error;

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> self) const noexcept {
      PromiseBase& p = self.promise();
      if (p.continuation) resume_later(p.continuation);
    }
    void await_resume() const noexcept {}
  };

  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U = T>
    requires std::is_convertible_v<U&&, T>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    if (!value) panic("async task finished without a value");
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() const noexcept {}
  void take() const {
    if (error) std::rethrow_exception(error);
  }
};

template <class T>
struct TaskAccess;

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
  static_assert(!std::is_reference_v<T>, "Task<T&> is not supported; return a value");

 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() noexcept = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  // False for a moved-from or default-built task; awaiting such a task panics.
  bool valid() const noexcept { return static_cast<bool>(handle_); }
  // True once the body has run to its end (value or exception stored).
  bool done() const noexcept { return handle_ && handle_.done(); }

  // A task is its own awaiter. Awaiting yields the value (moved out) or rethrows; await a task
  // at most once. Always suspends (see the note at the top of this file).
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> parent) noexcept {
    if (!handle_ || handle_.done()) {
      detail::resume_later(parent);
      return;
    }
    handle_.promise().continuation = parent;
    handle_.resume();
  }
  T await_resume() {
    if (!handle_) panic("awaited an empty async task");
    return handle_.promise().take();
  }

 private:
  friend struct detail::Promise<T>;
  friend struct detail::TaskAccess<T>;
  explicit Task(Handle h) noexcept : handle_(h) {}
  void reset() noexcept {
    if (handle_) std::exchange(handle_, {}).destroy();
  }
  Handle handle_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// For the scheduler and when_all: the raw handle of a task.
template <class T>
struct TaskAccess {
  static typename Task<T>::Handle handle(Task<T>& t) noexcept { return t.handle_; }
  // Takes the frame out of the task; the caller destroys it.
  static typename Task<T>::Handle release(Task<T>& t) noexcept { return std::exchange(t.handle_, {}); }
};

}  // namespace detail

// A task that is already finished with `v` (useful for interfaces whose answer is at hand).
// Takes `v` by value: a coroutine must not keep references to its caller's temporaries.
template <class T>
Task<T> ready(T v) {
  co_return std::move(v);
}
inline Task<void> ready() { co_return; }

}  // namespace brenvik::async
