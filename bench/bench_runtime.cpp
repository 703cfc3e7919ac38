// Graph runtime costs with ready handlers and in-memory checkpoints, printed as one JSON
// object per line for bench_runtime.py:
//   chain   1,000-node chain, optional untouched channel of B bytes: ns per step, and the
//           bytes one checkpoint adds (live heap growth per saved copy of the run state)
//   fanout  one fan-out step of N branches: ns per branch
//   map     one map-subgraph step over N items: ns per item
//
//   bench_runtime <reps>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/runtime/runtime.hpp"
#include "brenvik/runtime/testing.hpp"

// Live heap bytes, for the memory figure.
static std::atomic<long long> g_live{0};
// Adds the block's usable size, which can exceed n, to g_live. A request for 0 bytes asks malloc
// for 1, so the pointer is non-null.
void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  g_live += static_cast<long long>(malloc_usable_size(p));
  return p;
}
// Subtracts the same usable size that operator new added, so g_live returns to its level once
// every block is freed. Null is ignored.
void operator delete(void* p) noexcept {
  if (!p) return;
  g_live -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
// Sized delete forwards to the unsized one, so both deallocation paths decrement g_live.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

using namespace brenvik;
namespace rt = brenvik::runtime;

namespace {

using Clock = std::chrono::steady_clock;

// The handler ignores the state and returns its captured writes, copied into it once, on every
// call.
std::unique_ptr<rt::NodeHandler> writes(rt::Channels w) {
  return rt::make_node_handler([w](rt::GraphState) { return async::ready(rt::node_output_from_writes(w)); });
}

graph::NodeDefinition node(std::string id, graph::NodeType type = graph::NodeType::Action) {
  graph::NodeDefinition n;
  n.id = std::move(id);
  n.type = type;
  return n;
}

// The edge id joins both ends; for example, edge("n3", "n4") gets id "n3->n4".
graph::EdgeDefinition edge(const std::string& from, const std::string& to) {
  graph::EdgeDefinition e;
  e.id = from + "->" + to;
  e.from = from;
  e.to = to;
  return e;
}

graph::ChannelDefinition channel(graph::Reducer r) {
  graph::ChannelDefinition c;
  c.type = "json";
  c.reducer = r;
  return c;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Builds nodes n0 to n999 joined by 999 edges. Each node replaces channel "n" with its own index.
// The "blob" channel is set only from the input and never written by a node.
void chain(int reps, std::size_t blob_bytes) {
  constexpr int kNodes = 1000;
  graph::GraphDefinition def;
  def.id = "chain";
  def.channels.emplace("n", channel(graph::Reducer::Replace));
  def.channels.emplace("blob", channel(graph::Reducer::Replace));
  for (int i = 0; i < kNodes; ++i) {
    def.nodes.push_back(node("n" + std::to_string(i)));
    if (i + 1 < kNodes) def.edges.push_back(edge("n" + std::to_string(i), "n" + std::to_string(i + 1)));
  }
  def.entryNodeId = "n0";
  const json::Value blob(std::string(blob_bytes, 'x'));

  double best = 1e300;
  double bytes_per_checkpoint = 0;
  for (int r = 0; r < reps; ++r) {
    // Handlers are rebuilt every repetition because the runtime takes them by move.
    rt::NodeHandlers handlers;
    for (int i = 0; i < kNodes; ++i) {
      rt::Channels w;
      w.emplace("n", json::Value(i));
      handlers.emplace("n" + std::to_string(i), writes(std::move(w)));
    }
    rt::GraphRuntime runtime(def, std::move(handlers), {});
    rt::Channels input;
    input.emplace("blob", blob);
    const auto t0 = Clock::now();
    auto st = async::block_on(runtime.run_graph("r", std::move(input)));
    // The per-step time is the whole run divided by 1000 nodes; the best over repetitions is kept.
    best = std::min(best, seconds_since(t0) / kNodes);
    // The status check comes after the timing, so it does not count toward the measured time.
    if (!st || st->status != rt::GraphStatus::Completed) std::abort();

    // What one more checkpoint of this state costs: a copy of the state plus its record.
    rt::RuntimeTesting testing(runtime);
    const rt::Checkpoint latest = *testing.latest_checkpoint("r");
    constexpr int kCopies = 1000;
    const long long before = g_live.load();
    // Saves 1000 copies of the latest checkpoint and divides the live-heap growth by 1000. For
    // example, 2,000,000 bytes of growth gives 2000 bytes per checkpoint. The figure from the last
    // repetition is the one printed.
    for (int i = 0; i < kCopies; ++i) testing.save_checkpoint_record(latest);
    bytes_per_checkpoint = static_cast<double>(g_live.load() - before) / kCopies;
  }
  std::printf("{\"case\":\"chain\",\"blob\":%zu,\"ns\":%.1f,\"checkpoint_bytes\":%.0f}\n", blob_bytes, best * 1e9,
              bytes_per_checkpoint);
}

// Entry node "a" fans out to b0 to bN-1, which join at "j". Each branch appends a one-element
// array to "results" through the Append reducer.
void fanout(int reps, int branches) {
  graph::GraphDefinition def;
  def.id = "fan";
  def.channels.emplace("results", channel(graph::Reducer::Append));
  std::vector<std::string> ids;
  for (int i = 0; i < branches; ++i) ids.push_back("b" + std::to_string(i));
  graph::NodeDefinition a = node("a");
  a.fanOut = graph::FanOut{ids, "j"};
  def.nodes = {a, node("j")};
  for (const auto& id : ids) def.nodes.push_back(node(id));
  def.entryNodeId = "a";

  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    rt::NodeHandlers handlers;
    handlers.emplace("a", writes({}));
    handlers.emplace("j", writes({}));
    for (const auto& id : ids) {
      rt::Channels w;
      w.emplace("results", json::Value(json::Array{json::Value(1)}));
      handlers.emplace(id, writes(std::move(w)));
    }
    rt::GraphRuntime runtime(def, std::move(handlers), {});
    const auto t0 = Clock::now();
    auto st = async::block_on(runtime.run_graph("r", {}));
    best = std::min(best, seconds_since(t0) / branches);
    // The check expects one element in "results" per branch, so a lost or doubled branch aborts.
    if (!st || st->channels.at("results").size() != static_cast<std::size_t>(branches)) std::abort();
  }
  std::printf("{\"case\":\"fanout\",\"n\":%d,\"ns\":%.1f}\n", branches, best * 1e9);
}

// Node "m" runs subgraph "child" once per element of channel "items" and collects each child's "r"
// into "out".
void map_items(int reps, int items) {
  graph::GraphDefinition def;
  def.id = "map";
  graph::NodeDefinition m = node("m", graph::NodeType::Subgraph);
  m.subgraphId = "child";
  m.mapSubgraph = graph::MapSubgraph{"items", "out"};
  m.inputMapping.emplace();  // children take only their item's members
  m.outputMapping = graph::OrderedMap<std::string>{{"r", "r"}};
  def.nodes = {m};
  def.entryNodeId = "m";
  graph::GraphDefinition child;
  child.id = "child";
  child.nodes = {node("c")};
  child.entryNodeId = "c";
  json::Array list;
  for (int i = 0; i < items; ++i) list.push_back(json::Value(json::Object{{"i", json::Value(i)}}));
  const json::Value item_list(std::move(list));

  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    rt::NodeHandlers handlers;
    rt::Channels w;
    w.emplace("r", json::Value(1));
    handlers.emplace("c", writes(std::move(w)));
    rt::GraphRuntime runtime(def, std::move(handlers), {});
    // The child graph is registered through the testing hook before the run that needs it.
    rt::RuntimeTesting(runtime).register_subgraph("child", child);
    rt::Channels input;
    input.emplace("items", item_list);
    const auto t0 = Clock::now();
    auto st = async::block_on(runtime.run_graph("r", std::move(input)));
    best = std::min(best, seconds_since(t0) / items);
    // One entry in "out" per item, or the benchmark aborts.
    if (!st || st->channels.at("out").size() != static_cast<std::size_t>(items)) std::abort();
  }
  std::printf("{\"case\":\"map\",\"n\":%d,\"ns\":%.1f}\n", items, best * 1e9);
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 20 repetitions. Fan-out runs ten times as many, since one fan-out step is much
  // shorter than a 1000-node chain.
  const int reps = argc > 1 ? std::atoi(argv[1]) : 20;
  for (std::size_t blob : {std::size_t{0}, std::size_t{1024}, std::size_t{100 * 1024}, std::size_t{1024 * 1024}})
    chain(reps, blob);
  for (int n : {1, 8, 64}) fanout(reps * 10, n);
  for (int n : {1, 100, 1000}) map_items(reps, n);
}
