// Composite steps: fan-out branches, plain subgraph runs and map-subgraph runs. Each ends
// the step it was handed, like the step's plain ending.
#include <string>
#include <utility>
#include <vector>

#include "brenvik/async/when_all.hpp"
#include "executor.hpp"

namespace brenvik::runtime {

namespace {

using Mapping = std::optional<graph::OrderedMap<std::string>>;

// Routes from the node and checkpoints: the common ending of a completed composite node.
GraphState route_and_save(const Impl& rt, const RunningGraph& graph, const std::string& node_id, GraphState state) {
  if (auto next = next_node(rt, graph, node_id, state)) {
    state.currentNodeId = std::move(*next);
    state.status = GraphStatus::Running;
  } else {
    state.status = GraphStatus::Completed;
  }
  return save_checkpoint(rt, std::move(state));
}

// ---- channel mappings ------------------------------------------------------------------

bool is_subgraph_bookkeeping(std::string_view name) { return name == kSubgraphRuns || name == kSubgraphStates; }

// A child's input. The parent's own subgraph bookkeeping never passes to a child: it names
// the parent's children, and a child that inherited it would resolve its own subgraph nodes
// to another run's ids and checkpoints.
Channels mapped_channels(const Channels& parent, const Mapping& mapping) {
  Channels input;
  if (!mapping) {
    for (const auto& [name, value] : parent)
      if (!is_subgraph_bookkeeping(name)) input.emplace(name, value);
    return input;
  }
  for (const auto& [child_name, parent_name] : *mapping) {
    if (is_subgraph_bookkeeping(child_name)) continue;
    if (auto it = parent.find(parent_name); it != parent.end()) input.emplace(child_name, it->second);
  }
  return input;
}

// A child's results into its parent. The parent's own subgraph bookkeeping is never
// overwritten: the child's records name the child's children, and a parent that took them
// would resume a grandchild's run (or a run of another graph) at its own subgraph nodes.
void apply_output_mapping(Channels& parent, const Channels& child, const Mapping& mapping) {
  if (!mapping) {
    for (const auto& [name, value] : child)
      if (!is_subgraph_bookkeeping(name)) parent.insert_or_assign(name, value);
    return;
  }
  for (const auto& [parent_name, child_name] : *mapping) {
    if (is_subgraph_bookkeeping(parent_name)) continue;
    auto it = child.find(child_name);
    parent.insert_or_assign(parent_name, it == child.end() ? json::Value() : it->second);
  }
}

json::Value mapped_input_object(const Channels& child, const Mapping& mapping) {
  if (!mapping) return json::Value(child);
  json::Object item;
  for (const auto& [key, child_name] : *mapping) {
    auto it = child.find(child_name);
    item.emplace(key, it == child.end() ? json::Value() : it->second);
  }
  return json::Value(std::move(item));
}

// ---- reserved channels -----------------------------------------------------------------

std::string subgraph_run_id(const GraphState& state, const std::string& node_id) {
  if (auto runs = state.channels.find(kSubgraphRuns); runs != state.channels.end())
    if (const json::Value* id = runs->second.find(node_id); id != nullptr && id->is_string()) return std::string(id->as_string());
  return state.runId + ":" + node_id;
}

// Sets member `key` of the object channel `channel` (a non-object starts afresh).
void set_member(Channels& channels, const char* channel, const std::string& key, json::Value value) {
  json::Value obj;
  if (auto it = channels.find(channel); it != channels.end() && it->second.is_object()) obj = it->second;
  else obj = json::Value::object();
  obj.set(key, std::move(value));
  channels.insert_or_assign(channel, std::move(obj));
}

void record_subgraph_run(Channels& channels, const std::string& node_id, const std::string& child_run_id) {
  set_member(channels, kSubgraphRuns, node_id, json::Value(child_run_id));
}

void store_subgraph_state(Channels& channels, const std::string& child_run_id, const GraphState& child) {
  set_member(channels, kSubgraphStates, child_run_id, graph_state_to_value(child));
}

void clear_subgraph_state(Channels& channels, const std::string& child_run_id) {
  auto it = channels.find(kSubgraphStates);
  if (it == channels.end() || !it->second.is_object() || it->second.find(child_run_id) == nullptr) return;
  it->second.mut_object().erase(child_run_id);
}

std::optional<GraphState> load_subgraph_state(const GraphState& parent, const std::string& child_run_id) {
  auto it = parent.channels.find(kSubgraphStates);
  if (it == parent.channels.end()) return std::nullopt;
  const json::Value* stored = it->second.find(child_run_id);
  if (stored == nullptr) return std::nullopt;
  auto state = graph_state_from_value(*stored);
  if (!state) return std::nullopt;  // an unreadable entry counts as absent
  return std::move(*state);
}

void save_seed_checkpoint(const Impl& rt, const std::string& child_run_id, GraphState state) {
  std::string id = state.checkpointId ? *state.checkpointId : child_run_id + ":sub-seed";
  checkpointer_save(rt, Checkpoint{std::move(id), child_run_id, std::move(state), runtime_now(rt)});
}

// Files a seed from "__subgraphStates" for a child the checkpointer has never seen.
void seed_child(const Impl& rt, const GraphState& parent, const std::string& child_run_id) {
  if (checkpointer_has(rt, child_run_id)) return;
  if (auto stored = load_subgraph_state(parent, child_run_id)) save_seed_checkpoint(rt, child_run_id, std::move(*stored));
}

// ---- redaction across graphs -----------------------------------------------------------

// The child channels whose values a plain child's output mapping carries into parent
// channels that must not be logged.
std::shared_ptr<InheritedNoLog> inherited_through_output(const RunningGraph& parent, const Mapping& mapping) {
  auto inherited = std::make_shared<InheritedNoLog>();
  if (!mapping) {
    // Child channels land under their own names.
    if (parent.inherited) *inherited = *parent.inherited;
    for (const auto& [name, decl] : parent.definition().channels)
      if (decl.noLog) inherited->names.insert(name);
  } else {
    for (const auto& [parent_name, child_name] : *mapping)
      if (parent.no_log(parent_name)) inherited->names.insert(child_name);
  }
  return inherited;
}

// The child channels that end up inside a map node's result channel when that channel
// must not be logged.
std::shared_ptr<InheritedNoLog> inherited_through_join(const RunningGraph& parent, const std::string& join_at,
                                                       const Mapping& mapping) {
  auto inherited = std::make_shared<InheritedNoLog>();
  if (!parent.no_log(join_at)) return inherited;
  if (!mapping) inherited->all = true;
  else
    for (const auto& [key, child_name] : *mapping) inherited->names.insert(child_name);
  return inherited;
}

// The child channels that receive, as input, a value the parent must not log: under the
// parent channel's own name for the default copy, under the mapped name otherwise.
void inherit_through_input(InheritedNoLog& inherited, const RunningGraph& parent, const Channels& parent_channels,
                           const Mapping& mapping) {
  if (!mapping) {
    for (const auto& [name, value] : parent_channels)
      if (!is_subgraph_bookkeeping(name) && parent.no_log(name)) inherited.names.insert(name);
    return;
  }
  for (const auto& [child_name, parent_name] : *mapping)
    if (!is_subgraph_bookkeeping(child_name) && parent_channels.contains(parent_name) && parent.no_log(parent_name))
      inherited.names.insert(child_name);
}

// A map child's event copy of its channels: those holding a value its ancestors must not
// log are redacted (the child graph's own declarations are the parent event's concern).
Channels hide_inherited(const RunningGraph& child, Channels channels) {
  if (child.inherited)
    for (auto& [name, value] : channels)
      if (child.inherited->contains(name)) value = json::Value(kRedactedNoLog);
  return channels;
}

// ---- the stages ------------------------------------------------------------------------

async::Task<RunResult> plain_subgraph(const Impl& rt, RunningGraph graph, const graph::NodeDefinition& node,
                                      const GraphIndex& child_graph, GraphState state) {
  const std::string& node_id = node.id;
  const std::string& subgraph_id = *node.subgraphId;
  const std::string child_id = subgraph_run_id(state, node_id);
  Channels input = mapped_channels(state.channels, node.inputMapping);
  seed_child(rt, state, child_id);

  std::shared_ptr<InheritedNoLog> inherited = inherited_through_output(graph, node.outputMapping);
  inherit_through_input(*inherited, graph, state.channels, node.inputMapping);
  const RunningGraph child{&child_graph, std::move(inherited)};
  // (No co_await inside ?: — g++ 12 miscompiles it.)
  async::Task<RunResult> child_run = checkpointer_has(rt, child_id)
                                         ? resume_run(rt, child, child_id)
                                         : start_run(rt, child, child_id, std::move(input));
  RunResult result = co_await std::move(child_run);
  if (!result) co_return std::unexpected(std::move(result.error()));
  if (result->status == GraphStatus::Failed)
    co_return std::unexpected(runtime_error(GraphRuntimeError::Kind::SubgraphFailed, subgraph_id));

  record_subgraph_run(state.channels, node_id, child_id);
  if (result->status == GraphStatus::Suspended) {
    store_subgraph_state(state.channels, child_id, *result);
    state.version += 1;
    state.updatedAt = runtime_now(rt);
    co_return suspend_run(rt, std::move(state), node_id, "human-gate");
  }
  clear_subgraph_state(state.channels, child_id);
  apply_output_mapping(state.channels, result->channels, node.outputMapping);
  event_bus_publish(rt, GraphEvent::NodeFinished{redact_for(child, result->channels), state.runId, node_id,
                                                 runtime_now(rt)});
  state.version += 1;
  state.updatedAt = runtime_now(rt);
  co_return route_and_save(rt, graph, node_id, std::move(state));
}

async::Task<RunResult> map_subgraph(const Impl& rt, RunningGraph graph, const graph::NodeDefinition& node,
                                    const GraphIndex& child_graph, GraphState state) {
  const std::string& node_id = node.id;
  const std::string& subgraph_id = *node.subgraphId;
  const graph::MapSubgraph& map = *node.mapSubgraph;

  json::Array items;
  if (auto over = state.channels.find(map.overChannel); over != state.channels.end() && over->second.is_array())
    items = over->second.as_array();
  const Channels base = mapped_channels(state.channels, node.inputMapping);

  std::vector<std::string> child_ids;
  child_ids.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) child_ids.push_back(state.runId + ":" + node_id + ":" + std::to_string(i));
  // Every seed is filed before any child is prepared.
  for (const auto& id : child_ids) seed_child(rt, state, id);

  std::shared_ptr<InheritedNoLog> shared = inherited_through_join(graph, map.joinAt, node.outputMapping);
  inherit_through_input(*shared, graph, state.channels, node.inputMapping);
  // The members of an item from a channel the parent must not log are hidden in that child.
  const bool items_hidden = graph.no_log(map.overChannel);
  std::vector<RunningGraph> child_graphs;
  child_graphs.reserve(items.size());
  std::vector<async::Task<RunResult>> children;
  children.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    Channels input = base;
    std::shared_ptr<const InheritedNoLog> inherited = shared;
    if (items[i].is_object()) {
      const json::Object& members = items[i].as_object();
      input.assign_all(members);
      if (items_hidden && !members.empty()) {
        auto own = std::make_shared<InheritedNoLog>(*shared);
        for (const auto& [name, value] : members) own->names.insert(name);
        inherited = std::move(own);
      }
    }
    const RunningGraph& child = child_graphs.emplace_back(RunningGraph{&child_graph, std::move(inherited)});
    if (checkpointer_has(rt, child_ids[i])) children.push_back(resume_run(rt, child, child_ids[i]));
    else children.push_back(start_run(rt, child, child_ids[i], std::move(input)));
  }
  std::vector<RunResult> results = co_await async::when_all(std::move(children));

  json::Array out;
  out.reserve(results.size());
  // The event copy of the items, needed only when some child holds a value its ancestors
  // must not log.
  const bool hides = shared->all || !shared->names.empty() || items_hidden;
  json::Array shown_items;
  bool suspended = false;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const std::string& id = child_ids[i];
    RunResult& r = results[i];
    if (!r) {
      clear_subgraph_state(state.channels, id);
      out.push_back(json::Value(json::Object{{"error", json::Value(r.error().display())}}));
    } else if (r->status == GraphStatus::Failed) {
      clear_subgraph_state(state.channels, id);
      out.push_back(json::Value(json::Object{{"error", json::Value("subgraph '" + subgraph_id + "' failed")}}));
    } else if (r->status == GraphStatus::Suspended) {
      store_subgraph_state(state.channels, id, *r);
      suspended = true;
      out.push_back(json::Value());
    } else {
      clear_subgraph_state(state.channels, id);
      out.push_back(mapped_input_object(r->channels, node.outputMapping));
      if (hides)
        shown_items.push_back(mapped_input_object(hide_inherited(child_graphs[i], r->channels), node.outputMapping));
      continue;
    }
    if (hides) shown_items.push_back(out.back());
  }
  state.version += 1;
  state.updatedAt = runtime_now(rt);
  if (suspended) co_return suspend_run(rt, std::move(state), node_id, "human-gate");

  json::Value joined(std::move(out));
  state.channels.insert_or_assign(map.joinAt, joined);
  // Redacted by the child's declarations and by the parent's, which owns the channel.
  Channels shown{{map.joinAt, hides ? json::Value(std::move(shown_items)) : std::move(joined)}};
  shown = redact_node_writes(std::move(shown), child_graph.definition);
  if (graph.no_log(map.joinAt)) shown[map.joinAt] = json::Value(kRedactedNoLog);
  event_bus_publish(rt, GraphEvent::NodeFinished{std::move(shown), state.runId, node_id, runtime_now(rt)});
  co_return route_and_save(rt, graph, node_id, std::move(state));
}

}  // namespace

async::Task<RunResult> fan_out_stage(const Impl& rt, RunningGraph graph, const graph::NodeDefinition& node,
                                     GraphState state) {
  const graph::FanOut fan = *node.fanOut;
  for (const auto& id : fan.parallelTo)
    event_bus_publish(rt, GraphEvent::NodeStarted{state.runId, id, runtime_now(rt)});

  // Every branch gets its own copy of the state as it stands after the node's own writes.
  std::vector<const std::string*> branch_ids;
  std::vector<async::Task<NodeOutput>> branches;
  for (const auto& id : fan.parallelTo) {
    auto handler = rt.handlers.find(id);
    if (handler == rt.handlers.end()) continue;  // only its NodeStarted shows it was listed
    branch_ids.push_back(&id);
    branches.push_back(handler->second->call(state));
  }
  std::vector<NodeOutput> outputs = co_await async::when_all(std::move(branches));

  // Branch results meet in list order; their goto, interrupt, error and wait are ignored.
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    Channels shown = redact_for(graph, outputs[i].writes);
    apply_channel_writes(state.channels, std::move(outputs[i].writes), graph.definition());
    event_bus_publish(rt, GraphEvent::NodeFinished{std::move(shown), state.runId, *branch_ids[i], runtime_now(rt)});
  }
  state.currentNodeId = fan.joinAt;
  state.status = GraphStatus::Running;
  co_return save_checkpoint(rt, std::move(state));
}

async::Task<RunResult> subgraph_stage(const Impl& rt, RunningGraph graph, const graph::NodeDefinition& node,
                                      GraphState state) {
  if (!node.subgraphId) co_return std::unexpected(runtime_error(GraphRuntimeError::Kind::MissingSubgraphId, node.id));
  const auto entry = rt.subgraphs.find(*node.subgraphId);
  if (entry == rt.subgraphs.end())
    co_return std::unexpected(runtime_error(GraphRuntimeError::Kind::SubgraphNotRegistered, *node.subgraphId));
  if (node.mapSubgraph) co_return co_await map_subgraph(rt, graph, node, *entry->second, std::move(state));
  co_return co_await plain_subgraph(rt, graph, node, *entry->second, std::move(state));
}

}  // namespace brenvik::runtime
