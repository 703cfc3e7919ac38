#pragma once
// The records every part of the graph runtime passes around: the state of one run, what a
// node handler yields, the error that ends a run operation, and the JSON form of a state.
//
// All of these are plain values. Channel maps hold json::Value, whose payloads are shared
// between copies, so copying a GraphState costs one map node per channel however large the
// channel values are; nothing here deep-copies a value.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "brenvik/json/value.hpp"

namespace brenvik::runtime {

// Channel name -> value, keys in byte order. Used for a run's channels and for writes.
using Channels = json::Object;

// The status of a run. "idle" is never set by the runtime.
enum class GraphStatus : std::uint8_t { Idle, Running, Suspended, Completed, Failed };

// The state of one run. Handlers get their own copy by value; checkpoints hold copies.
struct GraphState {
  std::string runId;
  std::string graphId;
  std::string currentNodeId;
  GraphStatus status = GraphStatus::Idle;
  Channels channels;
  std::uint64_t version = 0;
  std::optional<std::string> checkpointId;
  std::string createdAt;  // decimal Unix epoch milliseconds, from the runtime's clock
  std::string updatedAt;

  friend bool operator==(const GraphState&, const GraphState&) = default;
};

// The kind of a node failure. Absent in a NodeOutput counts as Unknown wherever reported.
enum class ErrorCategory : std::uint8_t { Transient, Permanent, Unknown };

// A node's request to suspend the run after applying `updates` through the reducers.
struct NodeInterrupt {
  std::string reason;
  Channels updates;

  friend bool operator==(const NodeInterrupt&, const NodeInterrupt&) = default;
};

// What one call of a node handler yields. The step reads it in a fixed order and the first
// field that applies decides: `error`, then `interrupt`, then `wake_at` / `await_signal`,
// then the plain case (`writes` applied, then `goto_` or the edges pick the next node).
struct NodeOutput {
  // Present: continue at the first id (unchecked); an empty list completes the run.
  // (`goto` is a C++ keyword, hence the underscore.)
  std::optional<std::vector<std::string>> goto_;
  std::optional<NodeInterrupt> interrupt;
  std::optional<std::string> error;         // this attempt failed with this message
  std::optional<std::string> wake_at;       // wait for a time; stored as given, never parsed
  std::optional<std::string> await_signal;  // wait for a named signal; stored as given
  Channels writes;
  std::optional<ErrorCategory> error_category;

  friend bool operator==(const NodeOutput&, const NodeOutput&) = default;
};

// A NodeOutput carrying exactly `writes` and nothing else. Cannot fail.
NodeOutput node_output_from_writes(Channels writes);

// The error that ends a run operation with no final state: the graph or the runtime is
// misconfigured, or the run ran too long. A failing node is not one of these.
struct GraphRuntimeError {
  enum class Kind : std::uint8_t {
    NodeNotDeclared,         // subject = node id
    NoNodeHandler,           // subject = node id
    NoCheckpoint,            // subject = run id
    RecursionLimitExceeded,  // subject = run id
    MissingSubgraphId,       // subject = node id
    SubgraphNotRegistered,   // subject = subgraph id
    SubgraphFailed,          // subject = subgraph id
  };
  Kind kind;
  std::string subject;

  // The fixed message, e.g. "recursion limit exceeded for run 'r1'".
  std::string display() const;

  friend bool operator==(const GraphRuntimeError&, const GraphRuntimeError&) = default;
};

// What a run operation finishes with.
using RunResult = std::expected<GraphState, GraphRuntimeError>;

// ---- JSON form -------------------------------------------------------------------------

// The JSON object of a state (keys "runId", "graphId", "currentNodeId", "status",
// "channels", "version", "checkpointId" when present, "createdAt", "updatedAt").
json::Value graph_state_to_value(const GraphState& state);

// Reads a state from its object form or its nine-element array form. The error text is for
// diagnostics only; the runtime treats every failure as "no stored state".
std::expected<GraphState, std::string> graph_state_from_value(json::Value value);

// "idle", "running", "suspended", "completed", "failed". The two names serve the state
// writer and the facade's run result; they give the same strings.
json::Value graph_status_to_value(GraphStatus status);
json::Value graph_status_to_json_value(GraphStatus status);
// A status string, or a one-member object {"<status>": null}.
std::expected<GraphStatus, std::string> graph_status_from_value(const json::Value& value);

// "transient", "permanent", "unknown".
json::Value error_category_to_json_value(ErrorCategory category);

}  // namespace brenvik::runtime
