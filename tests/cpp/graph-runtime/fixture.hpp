/*
 * Builders take a definition by value, set one part and return it, so calls nest, as in
 * mapping_over(subgraph(...), ...). Handler helpers wrap a fixed output or a function into the
 * runtime's handler type, and handlers() folds id and handler pairs into one map. Harness builds
 * the runtime from a definition and handlers, attaches a RuntimeTesting view to it, fixes the
 * clock and subscribes describe, so each event appends one line to lines. Tests call run or
 * resume, each blocking until the run returns, then drain the recorded lines with take_lines.
 */
#pragma once
// Shared helpers of the runtime tests: graph builders, fake handlers and a harness that
// runs a graph under block_on with a fixed clock and records every event as one line.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/async/task.hpp"
#include "brenvik/graph/records.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"
#include "brenvik/runtime/runtime.hpp"
#include "brenvik/runtime/testing.hpp"

namespace rtest {

namespace async = brenvik::async;
namespace graph = brenvik::graph;
namespace json = brenvik::json;
namespace rt = brenvik::runtime;

// On bad JSON this records a non-fatal test failure and returns a default Value, so the test goes
// on and fails at its assertions.
inline json::Value js(std::string_view text) {
  auto v = json::parse(text);
  if (!v) ADD_FAILURE() << "bad JSON in test: " << text;
  return v ? *v : json::Value();
}

// Callers pass the text of a JSON object; the channels are that object's members.
inline rt::Channels chans(std::string_view text) { return js(text).as_object(); }

inline std::string text(const rt::Channels& c) { return json::write(json::Value(c)); }

// ---- graph builders ----------------------------------------------------------------------

inline graph::NodeDefinition node(std::string id, graph::NodeType type = graph::NodeType::Action) {
  // Value-initialised, so every field the builders do not set starts empty.
  graph::NodeDefinition n{};
  n.id = std::move(id);
  n.type = type;
  return n;
}

inline graph::NodeDefinition retrying(graph::NodeDefinition n, std::uint32_t max_attempts) {
  n.retryPolicy = graph::RetryPolicy{max_attempts, 500};
  return n;
}

// The node fans out to the listed branches and then continues at join; a listed id may repeat.
inline graph::NodeDefinition fanning(graph::NodeDefinition n, std::vector<std::string> branches, std::string join) {
  n.fanOut = graph::FanOut{std::move(branches), std::move(join)};
  return n;
}

using Mapping = graph::OrderedMap<std::string>;

// Passing nullopt leaves a mapping unset, which differs from an empty Mapping{}: tests use
// Mapping{} for a child that copies nothing back.
inline graph::NodeDefinition subgraph(std::string id, std::optional<std::string> subgraph_id,
                                      std::optional<Mapping> in = std::nullopt,
                                      std::optional<Mapping> out = std::nullopt) {
  graph::NodeDefinition n = node(std::move(id), graph::NodeType::Subgraph);
  n.subgraphId = std::move(subgraph_id);
  if (in) n.inputMapping = std::move(*in);
  if (out) n.outputMapping = std::move(*out);
  return n;
}

// over names the channel that holds the items array; join names the channel that receives the list
// of per-item results.
inline graph::NodeDefinition mapping_over(graph::NodeDefinition n, std::string over, std::string join) {
  n.mapSubgraph = graph::MapSubgraph{std::move(over), std::move(join)};
  return n;
}

inline graph::EdgeDefinition edge(std::string from, std::string to, graph::EdgeType type = graph::EdgeType::Default,
                                  std::optional<std::string> condition = std::nullopt) {
  graph::EdgeDefinition e{};
  // The id joins both ends, so edge("a", "elsewhere") gets the id "a->elsewhere".
  e.id = from + "->" + to;
  e.from = std::move(from);
  e.to = std::move(to);
  e.type = type;
  e.condition = std::move(condition);
  return e;
}

// Defaults give a Replace channel that is logged and has no default value.
inline graph::ChannelDefinition channel(graph::Reducer reducer = graph::Reducer::Replace, bool no_log = false,
                                        std::optional<json::Value> default_value = std::nullopt) {
  graph::ChannelDefinition c{};
  c.type = "json";
  c.reducer = reducer;
  c.noLog = no_log;
  c.default_ = std::move(default_value);
  return c;
}

inline graph::GraphDefinition graph_of(std::vector<graph::NodeDefinition> nodes, std::vector<graph::EdgeDefinition> edges,
                                       std::string entry,
                                       std::map<std::string, graph::ChannelDefinition, std::less<>> channels = {}) {
  // Every graph built here shares the id "g" and version "1" and has no recursion limit.
  return graph::GraphDefinition{.id = std::string("g"),
                                .version = std::string("1"),
                                .name = std::string("test graph"),
                                .recursionLimit = std::nullopt,
                                .channels = std::move(channels),
                                .nodes = std::move(nodes),
                                .edges = std::move(edges),
                                .entryNodeId = std::move(entry),
                                .metadata = std::nullopt};
}

// ---- fake handlers -----------------------------------------------------------------------

// Always yields `out`.
inline std::unique_ptr<rt::NodeHandler> yields(rt::NodeOutput out) {
  // out is copied into the handler, so each call yields the same output.
  return rt::make_node_handler([out](rt::GraphState) { return async::ready(out); });
}

inline std::unique_ptr<rt::NodeHandler> writes(std::string_view json_text) {
  return yields(rt::node_output_from_writes(chans(json_text)));
}

// An output that carries only an error message and no writes.
inline rt::NodeOutput failing(std::string message) {
  rt::NodeOutput out;
  out.error = std::move(message);
  return out;
}

// Calls `f(state)` (synchronous) and yields its output.
template <class F>
std::unique_ptr<rt::NodeHandler> from_fn(F f) {
  // The handler takes the state by value and passes it to f.
  return rt::make_node_handler([f](rt::GraphState s) { return async::ready(f(s)); });
}

// Lets the scheduler run other tasks `turns` times, then yields `out`: finishes later than
// a handler that answers at once.
inline async::Task<rt::NodeOutput> after_turns(int turns, rt::NodeOutput out) {
  // Each yield_now hands control back to the scheduler once; with turns 0 the task returns without
  // ever suspending.
  for (int i = 0; i < turns; ++i) co_await async::yield_now();
  co_return out;
}

inline std::unique_ptr<rt::NodeHandler> slow_writes(int turns, std::string_view json_text) {
  rt::NodeOutput out = rt::node_output_from_writes(chans(json_text));
  return rt::make_node_handler([turns, out](rt::GraphState) { return after_turns(turns, out); });
}

// One line per event, e.g. "r started a", "r finished a {\"x\":1}", "r suspended a human-gate".
inline std::string describe(const rt::GraphEvent& e) {
  using E = rt::GraphEvent;
  // An error category rendered as its JSON text.
  auto cat = [](rt::ErrorCategory c) { return json::write(rt::error_category_to_json_value(c)); };
  if (auto* x = e.get_if<E::NodeStarted>()) return x->run_id + " started " + x->node_id;
  if (auto* x = e.get_if<E::NodeFinished>()) return x->run_id + " finished " + x->node_id + " " + text(x->writes);
  if (auto* x = e.get_if<E::NodeAttemptFailed>())
    return x->run_id + " attempt-failed " + x->node_id + " #" + std::to_string(x->attempt) + " " + cat(x->category) +
           " " + x->error;
  if (auto* x = e.get_if<E::ErrorRouted>())
    return x->run_id + " error-routed " + x->node_id + " " + x->edge_id + " to " + x->target + " " + cat(x->category) +
           " " + x->error;
  if (auto* x = e.get_if<E::RunSuspended>()) return x->run_id + " suspended " + x->node_id + " " + x->reason;
  if (auto* x = e.get_if<E::RunResumed>()) return x->run_id + " resumed " + x->node_id;
  if (auto* x = e.get_if<E::RunCompleted>()) return x->run_id + " completed";
  if (auto* x = e.get_if<E::RunFailed>()) return x->run_id + " failed " + x->error;
  // Any other event kind is recorded as "?".
  return "?";
}

// A runtime with a fixed clock ("1000") whose events are recorded as lines.
struct Harness {
  // runtime is declared before testing, so it is built first and testing can wrap *runtime.
  explicit Harness(graph::GraphDefinition def, rt::NodeHandlers handlers = {}, rt::EdgeConditions conditions = {})
      : runtime(rt::graph_runtime_new(std::move(def), std::move(handlers), std::move(conditions))),
        testing(*runtime) {
    testing.set_clock(std::make_shared<rt::FixedClock>("1000"));
    // The callback captures this, so events land in this object's lines; the Harness must keep its
    // address while runs happen.
    testing.subscribe([this](const rt::GraphEvent& e) { lines.push_back(describe(e)); });
  }

  rt::RunResult run(std::string run_id = "r", rt::Channels input = {}) {
    // block_on drives the run to its end on the calling thread; child run ids extend the default
    // run id "r", as in "r:s".
    return async::block_on(runtime->run_graph(std::move(run_id), std::move(input)));
  }
  rt::RunResult resume(std::string run_id = "r") { return async::block_on(runtime->resume_run(std::move(run_id))); }

  // Takes the recorded lines, leaving none.
  std::vector<std::string> take_lines() { return std::exchange(lines, {}); }

  std::unique_ptr<rt::GraphRuntime> runtime;
  rt::RuntimeTesting testing;
  std::vector<std::string> lines;
};

inline rt::NodeHandlers handlers() { return {}; }

template <class... Rest>
rt::NodeHandlers handlers(std::string id, std::unique_ptr<rt::NodeHandler> h, Rest&&... rest) {
  // Pairs are inserted from the last back to the first with insert_or_assign, so a repeated id
  // keeps its first handler: handlers("a", h1, "a", h2) maps a to h1.
  rt::NodeHandlers out = handlers(std::forward<Rest>(rest)...);
  out.insert_or_assign(std::move(id), std::move(h));
  return out;
}

}  // namespace rtest
