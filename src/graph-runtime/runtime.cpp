// The executor: construction, run / start / drive / resume, the node step with retries,
// error edges, interrupts, waits and routing.
#include <algorithm>
#include <string>
#include <utility>

#include "executor.hpp"

namespace brenvik::runtime {

using graph::EdgeType;
using graph::NodeType;

GraphIndex::GraphIndex(graph::GraphDefinition def) : definition(std::move(def)) {
  node_index.reserve(definition.nodes.size());
  // A repeated id: the later node replaces the earlier one.
  for (const auto& node : definition.nodes) node_index.insert_or_assign(node.id, node);
  // Edge indices are kept per source node in declaration order, and routing scans them in that
  // order.
  for (std::size_t i = 0; i < definition.edges.size(); ++i) out_edges[definition.edges[i].from].push_back(i);
}

GraphRuntime::Impl::Impl(graph::GraphDefinition definition, NodeHandlers h, EdgeConditions c)
    : own(std::move(definition)),
      handlers(std::move(h)),
      conditions(std::move(c)),
      clock(std::make_shared<SystemClock>()) {}

GraphRuntime::GraphRuntime(graph::GraphDefinition definition, NodeHandlers handlers, EdgeConditions conditions)
    : impl_(std::make_unique<Impl>(std::move(definition), std::move(handlers), std::move(conditions))) {}

GraphRuntime::~GraphRuntime() = default;

const graph::GraphDefinition& GraphRuntime::definition() const { return impl_->own.definition; }

async::Task<RunResult> GraphRuntime::run_graph(std::string run_id, Channels input) const {
  return start_run(*impl_, impl_->top(), std::move(run_id), std::move(input));
}

async::Task<RunResult> GraphRuntime::resume_run(std::string run_id) const {
  return runtime::resume_run(*impl_, impl_->top(), std::move(run_id));
}

std::unique_ptr<GraphRuntime> graph_runtime_new(graph::GraphDefinition definition, NodeHandlers handlers,
                                                EdgeConditions conditions) {
  return std::make_unique<GraphRuntime>(std::move(definition), std::move(handlers), std::move(conditions));
}

// ---- routing ---------------------------------------------------------------------------

std::optional<std::string> next_node(const Impl& rt, const RunningGraph& graph, const std::string& node_id,
                                     const GraphState& state) {
  // Edges are tried in declaration order and the first match wins: a Default edge always matches,
  // a Conditional one only when its named condition exists and returns true, and Error edges are
  // skipped. Edges [conditional "ok" false -> a, default -> b] give b; a node with no matching
  // edge yields nothing, which completes the run.
  const auto out = graph.graph->out_edges.find(node_id);
  if (out == graph.graph->out_edges.end()) return std::nullopt;
  for (std::size_t i : out->second) {
    const auto& edge = graph.definition().edges[i];
    if (edge.type == EdgeType::Default) return edge.to;
    if (edge.type == EdgeType::Conditional && edge.condition) {
      auto c = rt.conditions.find(*edge.condition);
      if (c != rt.conditions.end() && c->second->call(state)) return edge.to;
    }
  }
  return std::nullopt;
}

namespace {

const graph::EdgeDefinition* error_edge(const RunningGraph& graph, const std::string& node_id) {
  const auto out = graph.graph->out_edges.find(node_id);
  if (out == graph.graph->out_edges.end()) return nullptr;
  for (std::size_t i : out->second) {
    const auto& edge = graph.definition().edges[i];
    if (edge.type == EdgeType::Error) return &edge;
  }
  return nullptr;
}

GraphState state_with_injected(const GraphState& state, const std::optional<json::Value>& injected) {
  GraphState copy = state;
  // The inbox value appears under kInjected only in the handler's copy; the run state keeps it
  // only if the handler writes it back.
  if (injected) copy.channels.insert_or_assign(kInjected, *injected);
  return copy;
}

void set_suspend_marker(Channels& channels, const std::string& reason, const std::optional<std::string>& wake_at,
                        const std::optional<std::string>& signal) {
  json::Object marker;
  marker.emplace("reason", reason);
  if (wake_at) marker.emplace("wakeAt", *wake_at);
  if (signal) marker.emplace("awaitingSignal", *signal);
  channels.insert_or_assign(kSuspend, json::Value(std::move(marker)));
}

// Nothing when there is no marker or its reason is not a string; resume_run then runs the node
// again.
std::optional<std::string> suspend_reason(const Channels& channels) {
  auto it = channels.find(kSuspend);
  if (it == channels.end()) return std::nullopt;
  const json::Value* reason = it->second.find("reason");
  if (reason == nullptr || !reason->is_string()) return std::nullopt;
  return std::string(reason->as_string());
}

json::Value last_error_value(const std::string& node_id, const std::string& message, ErrorCategory category,
                             std::uint32_t attempt) {
  json::Object o;
  o.emplace("nodeId", node_id);
  o.emplace("message", message);
  o.emplace("category", error_category_to_json_value(category));
  o.emplace("attempt", json::Value(static_cast<unsigned>(attempt)));
  return json::Value(std::move(o));
}

// The attempts of an action, agent or tool node and the handling of its output.
async::Task<RunResult> handler_stage(const Impl& rt, RunningGraph graph, const graph::NodeDefinition& node,
                                     GraphState state) {
  const std::string& node_id = node.id;
  // A missing retry policy and a maxAttempts of 0 both allow one attempt.
  const std::uint32_t allowed = node.retryPolicy ? std::max<std::uint32_t>(1, node.retryPolicy->maxAttempts) : 1;
  // Taken once before the attempt loop, so every retry sees the same injected value and the queue
  // loses only one entry per step.
  const std::optional<json::Value> injected = take_inbox_value(rt, state.runId, node_id);

  for (std::uint32_t attempt = 1;; ++attempt) {
    const auto handler = rt.handlers.find(node_id);
    if (handler == rt.handlers.end())
      co_return std::unexpected(runtime_error(GraphRuntimeError::Kind::NoNodeHandler, node_id));
    // Each attempt gets a fresh copy of the unchanged step state, so nothing from a failed attempt
    // carries over.
    NodeOutput out = co_await handler->second->call(state_with_injected(state, injected));

    if (out.error) {
      const ErrorCategory category = out.error_category.value_or(ErrorCategory::Unknown);
      event_bus_publish(rt, GraphEvent::NodeAttemptFailed{category, attempt, state.runId, node_id, *out.error,
                                                          runtime_now(rt)});
      // With maxAttempts 3, attempts 1 and 2 publish NodeAttemptFailed and retry; attempt 3 then
      // either follows an error edge or fails the run.
      if (attempt < allowed) continue;  // the failed attempt's writes are dropped
      if (const auto* edge = error_edge(graph, node_id)) {
        state.channels.insert_or_assign(kLastError, last_error_value(node_id, *out.error, category, attempt));
        // Routing along the error edge leaves the status Running, so drive_run continues at the
        // edge's target, with the failure stored in kLastError and attempt 3 in the example above.
        state.currentNodeId = edge->to;
        state.version += 1;
        state.updatedAt = runtime_now(rt);
        state = save_checkpoint(rt, std::move(state));
        event_bus_publish(rt, GraphEvent::ErrorRouted{category, state.runId, node_id, edge->id, edge->to,
                                                      *out.error, runtime_now(rt)});
        co_return state;
      }
      // Without an error edge the run ends as a Failed state rather than as an error result, with
      // currentNodeId still naming this node.
      state.status = GraphStatus::Failed;
      state.version += 1;
      state.updatedAt = runtime_now(rt);
      state = save_checkpoint(rt, std::move(state));
      event_bus_publish(rt, GraphEvent::RunFailed{state.runId, *out.error, runtime_now(rt)});
      co_return state;
    }

    if (out.interrupt) {
      // An interrupt applies only its updates: the output's writes are ignored, no NodeFinished is
      // published and no suspend marker is set, so resume_run runs this node again.
      apply_channel_writes(state.channels, std::move(out.interrupt->updates), graph.definition());
      state.version += 1;
      state.updatedAt = runtime_now(rt);
      co_return suspend_run(rt, std::move(state), node_id, std::move(out.interrupt->reason));
    }

    Channels shown = redact_for(graph, out.writes);
    if (out.wake_at || out.await_signal) {
      // A signal wins over a timer for the reason, though the marker records both when both are
      // given; on either reason resume_run later moves to the successor.
      const std::string reason = out.await_signal ? "signal" : "timer";
      apply_channel_writes(state.channels, std::move(out.writes), graph.definition());
      set_suspend_marker(state.channels, reason, out.wake_at, out.await_signal);
      event_bus_publish(rt, GraphEvent::NodeFinished{std::move(shown), state.runId, node_id, runtime_now(rt)});
      state.version += 1;
      state.updatedAt = runtime_now(rt);
      co_return suspend_run(rt, std::move(state), node_id, reason);
    }

    apply_channel_writes(state.channels, std::move(out.writes), graph.definition());
    event_bus_publish(rt, GraphEvent::NodeFinished{std::move(shown), state.runId, node_id, runtime_now(rt)});
    state.version += 1;
    state.updatedAt = runtime_now(rt);
    // A fan-out node hands the updated state to fan_out_stage; goto_ and the edges are not
    // consulted here.
    if (node.fanOut) co_return co_await fan_out_stage(rt, graph, node, std::move(state));

    std::optional<std::string> next;
    if (out.goto_) {
      // Later ids are ignored; an undeclared first id surfaces on the next step as
      // NodeNotDeclared.
      if (!out.goto_->empty()) next = out.goto_->front();
    } else {
      next = next_node(rt, graph, node_id, state);
    }
    if (next) {
      state.currentNodeId = std::move(*next);
      state.status = GraphStatus::Running;
    } else {
      state.status = GraphStatus::Completed;
      // A completed run keeps the last executed node as currentNodeId; drive_run publishes
      // RunCompleted after this checkpoint.
      state.currentNodeId = node_id;
    }
    co_return save_checkpoint(rt, std::move(state));
  }
}

// One step of the node named `node_id`.
async::Task<RunResult> execute_step(const Impl& rt, RunningGraph graph, std::string node_id, GraphState state) {
  const auto found = graph.graph->node_index.find(node_id);
  // An unknown node is reported before the step is counted, and the count comes before
  // NodeStarted, so a step over the limit publishes no event.
  if (found == graph.graph->node_index.end())
    co_return std::unexpected(runtime_error(GraphRuntimeError::Kind::NodeNotDeclared, node_id));
  // The index never changes while runs are in progress, so the node is borrowed, not copied.
  const graph::NodeDefinition& node = found->second;
  if (auto counted = count_step(rt, state.runId, graph.definition()); !counted)
    co_return std::unexpected(counted.error());
  event_bus_publish(rt, GraphEvent::NodeStarted{state.runId, node_id, runtime_now(rt)});

  switch (node.type) {
    case NodeType::Subgraph: co_return co_await subgraph_stage(rt, graph, node, std::move(state));
    // A human gate runs no handler and sets no marker; resume_run recognises it by its node type
    // and routes to its successor.
    case NodeType::HumanGate: co_return suspend_run(rt, std::move(state), node_id, "human-gate");
    default: co_return co_await handler_stage(rt, graph, node, std::move(state));
  }
}

// Every declared channel ends up present: the caller's value, else the declared default, else
// null. Undeclared input keys are then added unchanged; matched keys are erased first, so none is
// added twice.
Channels initial_channels(Channels input, const graph::GraphDefinition& definition) {
  Channels channels;
  for (const auto& [name, decl] : definition.channels) {
    if (auto it = input.find(name); it != input.end()) {
      channels.emplace(name, std::move(it->second));
      input.erase(it);
    } else if (decl.default_) {
      channels.emplace(name, *decl.default_);
    } else {
      channels.emplace(name, json::Value());
    }
  }
  for (auto& [name, value] : input) channels.emplace(name, std::move(value));
  return channels;
}

}  // namespace

// Does not raise the version: the handler stage raises it before calling, the human-gate step does
// not. The checkpoint is saved before RunSuspended is published.
GraphState suspend_run(const Impl& rt, GraphState state, const std::string& node_id, std::string reason) {
  state.status = GraphStatus::Suspended;
  state.updatedAt = runtime_now(rt);
  state = save_checkpoint(rt, std::move(state));
  event_bus_publish(rt, GraphEvent::RunSuspended{state.runId, node_id, std::move(reason), runtime_now(rt)});
  return state;
}

// Steps until the status leaves Running. A step error ends the drive at once with no final state;
// Completed publishes RunCompleted once; Suspended, Failed and Idle states are returned as they
// are.
async::Task<RunResult> drive_run(const Impl& rt, RunningGraph graph, GraphState state) {
  for (;;) {
    switch (state.status) {
      case GraphStatus::Running: {
        std::string node_id = state.currentNodeId;
        RunResult next = co_await execute_step(rt, graph, std::move(node_id), std::move(state));
        if (!next) co_return next;
        state = std::move(*next);
        break;
      }
      case GraphStatus::Completed:
        event_bus_publish(rt, GraphEvent::RunCompleted{state.runId, runtime_now(rt)});
        co_return state;
      default: co_return state;
    }
  }
}

async::Task<RunResult> start_run(const Impl& rt, RunningGraph graph, std::string run_id, Channels input) {
  const std::string now = runtime_now(rt);
  GraphState state;
  state.runId = std::move(run_id);
  state.graphId = graph.definition().id;
  state.currentNodeId = graph.definition().entryNodeId;
  state.status = GraphStatus::Running;
  state.channels = initial_channels(std::move(input), graph.definition());
  state.createdAt = now;
  state.updatedAt = now;
  // The initial state is checkpointed before the first step, so even a run that errors at once can
  // be resumed; the entry node is not checked here, and an undeclared one fails the first step
  // with NodeNotDeclared.
  state = save_checkpoint(rt, std::move(state));
  co_return co_await drive_run(rt, std::move(graph), std::move(state));
}

async::Task<RunResult> resume_run(const Impl& rt, RunningGraph graph, std::string run_id) {
  std::optional<Checkpoint> latest = checkpointer_latest(rt, run_id);
  if (!latest) co_return std::unexpected(runtime_error(GraphRuntimeError::Kind::NoCheckpoint, run_id));
  GraphState state = std::move(latest->state);

  const auto node = graph.graph->node_index.find(state.currentNodeId);
  const bool is_gate = node != graph.graph->node_index.end() && node->second.type == NodeType::HumanGate;
  const std::optional<std::string> reason = suspend_reason(state.channels);
  // Only a suspension at a human gate or at a signal or timer wait moves on. A run suspended at
  // wait node w with reason "timer" and edge w -> x resumes at x; a node that interrupted, or a
  // Failed or Completed checkpoint, resumes by running currentNodeId again.
  const bool route = state.status == GraphStatus::Suspended && (is_gate || reason == "signal" || reason == "timer");
  // The marker is erased before routing, so conditions never see it and it does not survive into
  // the resumed state.
  state.channels.erase(kSuspend);

  std::optional<std::string> next = route ? next_node(rt, graph, state.currentNodeId, state) : state.currentNodeId;
  if (next) {
    state.currentNodeId = std::move(*next);
    state.status = GraphStatus::Running;
  } else {
    // Routing that finds no successor completes the run, and drive_run publishes RunCompleted
    // straight away.
    state.status = GraphStatus::Completed;
  }
  state.updatedAt = runtime_now(rt);
  event_bus_publish(rt, GraphEvent::RunResumed{state.runId, state.currentNodeId, runtime_now(rt)});
  state = save_checkpoint(rt, std::move(state));
  co_return co_await drive_run(rt, std::move(graph), std::move(state));
}

}  // namespace brenvik::runtime
