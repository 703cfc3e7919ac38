#pragma once
// The executor of one graph definition: run, resume, the node step, reducers and routing,
// retries, fan-out, subgraph and map-subgraph runs, with the runtime's own in-memory
// services (clock, event bus, checkpointer, inbox, step counts).
//
// Every run operation is an asynchronous task that borrows the runtime: the runtime must
// outlive every task it hands out. One runtime serves any number of runs, sequential or
// interleaved on one scheduler thread, and their child runs. Its services are each behind
// their own lock, never held across an await; a lock left poisoned by a failure inside it
// stops the call with brenvik::Panic ("event bus mutex poisoned", ...).
#include <memory>
#include <string>

#include "brenvik/async/task.hpp"
#include "brenvik/graph/records.hpp"
#include "brenvik/runtime/interfaces.hpp"
#include "brenvik/runtime/state.hpp"

namespace brenvik::runtime {

class RuntimeTesting;

class GraphRuntime {
 public:
  // Takes the definition, the handlers (node id -> handler) and the conditions (condition
  // name -> condition) by value. Indexes the nodes by id (a repeated id: the later node
  // wins); checks nothing else. Cannot fail. The clock is the system clock.
  GraphRuntime(graph::GraphDefinition definition, NodeHandlers handlers, EdgeConditions conditions);
  ~GraphRuntime();
  GraphRuntime(const GraphRuntime&) = delete;
  GraphRuntime& operator=(const GraphRuntime&) = delete;

  // Starts a run of the runtime's definition under `run_id` with `input` as the caller's
  // channel values, and drives it until it completes, suspends or fails. A failed node or a
  // suspension is a state (see `status`); an error means a misconfigured graph or a run
  // past its step limit.
  async::Task<RunResult> run_graph(std::string run_id, Channels input) const;

  // Continues `run_id` from its latest checkpoint (a human gate or a wait passes on to the
  // successor; any other node runs again) and drives it. No checkpoint: NoCheckpoint.
  async::Task<RunResult> resume_run(std::string run_id) const;

  const graph::GraphDefinition& definition() const;

  struct Impl;

 private:
  friend class RuntimeTesting;
  std::unique_ptr<Impl> impl_;
};

// The same construction, for callers that keep the runtime behind a pointer.
std::unique_ptr<GraphRuntime> graph_runtime_new(graph::GraphDefinition definition, NodeHandlers handlers,
                                                EdgeConditions conditions);

// Folds `writes` into `channels` through the reducers `definition` declares (replace,
// append with one level of flattening, shallow merge); an undeclared channel is replaced.
void apply_channel_writes(Channels& channels, Channels writes, const graph::GraphDefinition& definition);

// The event copy of `writes`: a channel `definition` declares noLog shows
// "[REDACTED_NO_LOG]"; every other value is kept as it is.
Channels redact_node_writes(Channels writes, const graph::GraphDefinition& definition);

// The text shown in events in place of a noLog channel's value.
inline constexpr const char* kRedactedNoLog = "[REDACTED_NO_LOG]";

}  // namespace brenvik::runtime
