#pragma once
// Inside the runtime: the runtime object's data, its lock-guarded services and the executor
// operations shared by runtime.cpp (lifecycle, step), reducers.cpp (reducers, redaction) and
// composite.cpp (fan-out, subgraph and map-subgraph runs). Not a public header.
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brenvik/async/task.hpp"
#include "brenvik/graph/records.hpp"
#include "brenvik/platform/panic.hpp"
#include "brenvik/runtime/interfaces.hpp"
#include "brenvik/runtime/runtime.hpp"
#include "brenvik/runtime/state.hpp"

namespace brenvik::runtime {

// A table behind its own mutex. A failure (exception) raised while the lock is held
// poisons it: every later attempt to take it panics with the table's fixed message.
template <class T>
class Guarded {
 public:
  explicit Guarded(const char* poisoned_message) : message_(poisoned_message) {}

  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    if (poisoned_) panic(message_);
    try {
      return f(data_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

 private:
  const char* message_;
  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;  // guarded by mutex_
  mutable T data_;
};

// A graph as the executor runs it: the definition, its nodes by id, and each node's
// outgoing edges (indexes into `definition.edges`, in list order) so that routing does not
// walk every edge of the graph at each step.
struct GraphIndex {
  graph::GraphDefinition definition;
  std::unordered_map<std::string, graph::NodeDefinition> node_index;
  std::unordered_map<std::string, std::vector<std::size_t>> out_edges;

  explicit GraphIndex(graph::GraphDefinition def);
};

// Channels of a child run that hold a value of a channel its parent (or an ancestor)
// declares noLog: handed in as input, or ending up there through the output mapping or a
// map node's result. Events redact them as if the child declared them noLog.
struct InheritedNoLog {
  bool all = false;
  std::set<std::string, std::less<>> names;
  bool contains(std::string_view name) const { return all || names.contains(name); }
};

// The graph a run operation works on, with the redaction it inherits from its ancestors.
struct RunningGraph {
  const GraphIndex* graph = nullptr;
  std::shared_ptr<const InheritedNoLog> inherited;  // null for a top-level run

  const graph::GraphDefinition& definition() const { return graph->definition; }
  // True when events must show `channel` as "[REDACTED_NO_LOG]".
  bool no_log(std::string_view channel) const;
};

struct GraphRuntime::Impl {
  explicit Impl(graph::GraphDefinition definition, NodeHandlers h, EdgeConditions c);

  GraphIndex own;
  NodeHandlers handlers;
  EdgeConditions conditions;
  // Filled only through RuntimeTesting, before runs start; read-only during runs.
  std::unordered_map<std::string, std::unique_ptr<GraphIndex>> subgraphs;
  std::shared_ptr<const Clock> clock;

  Guarded<std::unordered_map<std::string, std::vector<Checkpoint>>> checkpoints{"checkpointer mutex poisoned"};
  Guarded<std::vector<EventSubscriber>> subscribers{"event bus mutex poisoned"};
  Guarded<std::vector<GraphEvent>> history{"event bus mutex poisoned"};
  Guarded<std::unordered_map<std::string, std::deque<json::Value>>> inbox{"inbox mutex poisoned"};
  Guarded<std::unordered_map<std::string, std::uint64_t>> step_counts{"steps mutex poisoned"};
  mutable std::atomic<std::uint64_t> checkpoint_seq{0};

  RunningGraph top() const { return RunningGraph{&own, nullptr}; }
};

using Impl = GraphRuntime::Impl;

// The error of every variant that carries one text.
inline GraphRuntimeError runtime_error(GraphRuntimeError::Kind kind, std::string subject) {
  return GraphRuntimeError{kind, std::move(subject)};
}

// ---- services (interfaces.cpp) ---------------------------------------------------------
std::string runtime_now(const Impl& rt);
void event_bus_publish(const Impl& rt, GraphEvent event);
void checkpointer_save(const Impl& rt, Checkpoint checkpoint);
std::optional<Checkpoint> checkpointer_latest(const Impl& rt, const std::string& run_id);
bool checkpointer_has(const Impl& rt, const std::string& run_id);
GraphState save_checkpoint(const Impl& rt, GraphState state);
std::optional<json::Value> take_inbox_value(const Impl& rt, std::string_view run_id, std::string_view node_id);
std::expected<void, GraphRuntimeError> count_step(const Impl& rt, const std::string& run_id,
                                                  const graph::GraphDefinition& definition);

// ---- executor (runtime.cpp) ------------------------------------------------------------
async::Task<RunResult> start_run(const Impl& rt, RunningGraph graph, std::string run_id, Channels input);
async::Task<RunResult> drive_run(const Impl& rt, RunningGraph graph, GraphState state);
async::Task<RunResult> resume_run(const Impl& rt, RunningGraph graph, std::string run_id);
GraphState suspend_run(const Impl& rt, GraphState state, const std::string& node_id, std::string reason);
std::optional<std::string> next_node(const Impl& rt, const RunningGraph& graph, const std::string& node_id,
                                     const GraphState& state);

// ---- reducers and redaction (reducers.cpp) ---------------------------------------------
// The event copy of writes for the running graph: redact_node_writes against its own
// declarations, then the channels it inherits as noLog from its ancestors.
Channels redact_for(const RunningGraph& graph, Channels writes);

// ---- composite nodes (composite.cpp) ---------------------------------------------------
// Both end the step: they yield the saved state, like the step's plain ending.
async::Task<RunResult> fan_out_stage(const Impl& rt, RunningGraph graph, const graph::NodeDefinition& node,
                                     GraphState state);
async::Task<RunResult> subgraph_stage(const Impl& rt, RunningGraph graph, const graph::NodeDefinition& node,
                                      GraphState state);

// Names of the reserved channels the runtime writes itself.
inline constexpr const char* kInjected = "__injected";
inline constexpr const char* kLastError = "__lastError";
inline constexpr const char* kSuspend = "__suspend";
inline constexpr const char* kSubgraphStates = "__subgraphStates";
inline constexpr const char* kSubgraphRuns = "__subgraphRuns";

}  // namespace brenvik::runtime
