#pragma once
// Test-only access to a GraphRuntime's services: what the engine itself never does (inject
// a clock, subscribe to events, read the history and checkpoints, queue inbox values,
// register subgraphs). Nothing outside tests and benchmarks includes this header, and no
// module function reaches it. Call these before runs start or between them, on the thread
// that runs the runtime; each takes only its own table's lock.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/graph/records.hpp"
#include "brenvik/json/value.hpp"
#include "brenvik/runtime/interfaces.hpp"
#include "brenvik/runtime/runtime.hpp"

namespace brenvik::runtime {

class RuntimeTesting {
 public:
  // Borrows the runtime; it must outlive this object.
  explicit RuntimeTesting(const GraphRuntime& runtime) : runtime_(runtime) {}

  // Replaces the runtime's clock (not while a run is in progress).
  void set_clock(std::shared_ptr<const Clock> clock) const;
  // Adds a subscriber after the existing ones.
  void subscribe(EventSubscriber subscriber) const;
  // A copy of every event published so far, in publication order.
  std::vector<GraphEvent> history() const;
  // Queues `value` for the next step of `node_id` in `run_id` (key "{run}|{node}").
  void put_inbox_value(std::string_view run_id, std::string_view node_id, json::Value value) const;
  // Registers (or replaces) a child graph for subgraph nodes naming `subgraph_id`.
  void register_subgraph(std::string subgraph_id, graph::GraphDefinition definition) const;
  // Copies of the checkpoints of `run_id` in save order, and the latest one.
  std::vector<Checkpoint> checkpoints(const std::string& run_id) const;
  std::optional<Checkpoint> latest_checkpoint(const std::string& run_id) const;
  // Files `checkpoint` as is, under its run_id, taking no sequence number.
  void save_checkpoint_record(Checkpoint checkpoint) const;

 private:
  const GraphRuntime& runtime_;
};

// A clock for tests: always returns `text`.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::string text) : text_(std::move(text)) {}
  std::string now() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace brenvik::runtime
