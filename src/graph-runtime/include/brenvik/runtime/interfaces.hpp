#pragma once
// The interfaces through which the graph runtime reaches code outside it (node handlers,
// edge conditions, the clock) and the records its services carry (events, checkpoints).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "brenvik/async/task.hpp"
#include "brenvik/runtime/state.hpp"

namespace brenvik::runtime {

// Runs one node. The runtime calls `call` once per attempt with its own copy of the run
// state and awaits the returned task before doing anything else. `call` may be invoked
// again while an earlier call's task is still pending (fan-out branches and interleaved
// runs on the one scheduler thread), so it must not rely on being called one at a time.
// A failure is a NodeOutput with `error`, never an exception.
class NodeHandler {
 public:
  virtual ~NodeHandler() = default;
  virtual async::Task<NodeOutput> call(GraphState state) const = 0;
};

// The named predicate of a conditional edge; answers synchronously. Consulted once each
// time routing considers the edge.
class EdgeCondition {
 public:
  virtual ~EdgeCondition() = default;
  virtual bool call(const GraphState& state) const = 0;
};

using NodeHandlers = std::unordered_map<std::string, std::unique_ptr<NodeHandler>>;
using EdgeConditions = std::unordered_map<std::string, std::unique_ptr<EdgeCondition>>;

// Wraps a callable `GraphState -> async::Task<NodeOutput>` as a NodeHandler. The callable
// is invoked as const; it is owned by the returned handler.
template <class F>
std::unique_ptr<NodeHandler> make_node_handler(F f) {
  struct Fn final : NodeHandler {
    explicit Fn(F g) : f(std::move(g)) {}
    async::Task<NodeOutput> call(GraphState state) const override { return f(std::move(state)); }
    F f;
  };
  return std::make_unique<Fn>(std::move(f));
}

// Wraps a callable `const GraphState& -> bool` as an EdgeCondition.
template <class F>
std::unique_ptr<EdgeCondition> make_edge_condition(F f) {
  struct Fn final : EdgeCondition {
    explicit Fn(F g) : f(std::move(g)) {}
    bool call(const GraphState& state) const override { return f(state); }
    F f;
  };
  return std::make_unique<Fn>(std::move(f));
}

// The runtime's time source: the current time as decimal Unix epoch milliseconds.
// Shared by reference counting; `now` may be called from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::string now() const = 0;
};

// The wall clock; "0" for a reading before 1970.
class SystemClock final : public Clock {
 public:
  std::string now() const override;
};

// Milliseconds since the epoch as decimal text, "0" for a time before the epoch (the
// fraction of a millisecond is dropped). Exposed for the clock's tests.
std::string epoch_millis_text(std::int64_t seconds, std::int64_t nanoseconds);

// What the runtime publishes on its in-memory event bus. No JSON or text form.
struct GraphEvent {
  struct NodeStarted {
    std::string run_id, node_id, timestamp;
    friend bool operator==(const NodeStarted&, const NodeStarted&) = default;
  };
  struct NodeFinished {
    Channels writes;  // redacted: a noLog channel shows "[REDACTED_NO_LOG]"
    std::string run_id, node_id, timestamp;
    friend bool operator==(const NodeFinished&, const NodeFinished&) = default;
  };
  struct NodeAttemptFailed {
    ErrorCategory category = ErrorCategory::Unknown;
    std::uint32_t attempt = 0;  // from 1
    std::string run_id, node_id, error, timestamp;
    friend bool operator==(const NodeAttemptFailed&, const NodeAttemptFailed&) = default;
  };
  struct ErrorRouted {
    ErrorCategory category = ErrorCategory::Unknown;
    std::string run_id, node_id, edge_id, target, error, timestamp;
    friend bool operator==(const ErrorRouted&, const ErrorRouted&) = default;
  };
  struct RunSuspended {
    std::string run_id, node_id, reason, timestamp;
    friend bool operator==(const RunSuspended&, const RunSuspended&) = default;
  };
  struct RunResumed {
    std::string run_id, node_id, timestamp;
    friend bool operator==(const RunResumed&, const RunResumed&) = default;
  };
  struct RunCompleted {
    std::string run_id, timestamp;
    friend bool operator==(const RunCompleted&, const RunCompleted&) = default;
  };
  struct RunFailed {
    std::string run_id, error, timestamp;
    friend bool operator==(const RunFailed&, const RunFailed&) = default;
  };
  using Variant = std::variant<NodeStarted, NodeFinished, NodeAttemptFailed, ErrorRouted,
                               RunSuspended, RunResumed, RunCompleted, RunFailed>;

  Variant data;

  template <class E>
    requires std::is_constructible_v<Variant, E&&>
  GraphEvent(E&& e) : data(std::forward<E>(e)) {}  // NOLINT: implicit from any variant

  template <class E>
  const E* get_if() const { return std::get_if<E>(&data); }
  friend bool operator==(const GraphEvent&, const GraphEvent&) = default;
};

// Called with every published event, while the bus's subscriber lock is held: it must not
// publish or subscribe itself.
using EventSubscriber = std::function<void(const GraphEvent&)>;

// One saved state of one run.
struct Checkpoint {
  std::string checkpoint_id;  // "{runId}:{n}", or a seed's id (see the subgraph runs)
  std::string run_id;
  GraphState state;  // an independent copy (channel payloads shared, never mutated)
  std::string created_at;
};

}  // namespace brenvik::runtime
