#pragma once
// The graph records: a graph as data (GraphDefinition and its parts), the three enums
// with their wire strings, and their JSON readers and writers (the structural findings:
// validation.hpp).
//
// The records are plain values: built with every field, never checked on construction,
// copied deeply (json::Value members share their immutable payloads, which is
// indistinguishable from a deep copy). Field names are the JSON keys; "default" is spelt
// `default_`. Ordered maps hold one entry per key in byte order of the key ("B" < "a" <
// "ab" < "b"). Every function here is pure and safe from any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "brenvik/json/reader.hpp"
#include "brenvik/json/record.hpp"
#include "brenvik/json/value.hpp"

namespace brenvik::graph {

// A text-keyed map kept in byte order of the key.
template <class T>
using OrderedMap = std::map<std::string, T, std::less<>>;

enum class NodeType : std::uint8_t { Action, Agent, Tool, HumanGate, Subgraph };
enum class EdgeType : std::uint8_t { Default, Conditional, Error };
enum class Reducer : std::uint8_t { Replace, Append, Merge };

constexpr auto json_enum(std::type_identity<NodeType>) {
  return json::enumeration<NodeType>("action", "agent", "tool", "human-gate", "subgraph");
}
constexpr auto json_enum(std::type_identity<EdgeType>) {
  return json::enumeration<EdgeType>("default", "conditional", "error");
}
constexpr auto json_enum(std::type_identity<Reducer>) { return json::enumeration<Reducer>("replace", "append", "merge"); }


struct FanOut {
  std::vector<std::string> parallelTo;  // branch node ids, in order, repeats kept
  std::string joinAt;                   // the node run after the branches
  friend bool operator==(const FanOut&, const FanOut&) = default;
};

struct MapSubgraph {
  std::string overChannel;  // the array channel giving one child run per item
  std::string joinAt;       // the channel receiving the array of results
  friend bool operator==(const MapSubgraph&, const MapSubgraph&) = default;
};

struct RetryPolicy {
  std::uint32_t maxAttempts = 0;  // 0 counts as 1
  std::uint32_t backoffMs = 0;    // kept and written back; retries do not read it
  friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
};

struct ChannelDefinition {
  std::string type;                     // free text such as "json"
  Reducer reducer = Reducer::Replace;
  std::optional<json::Value> default_;  // may hold the JSON value null as a present value
  bool noLog = false;
  friend bool operator==(const ChannelDefinition&, const ChannelDefinition&) = default;
};

struct NodeDefinition {
  std::string id;
  NodeType type = NodeType::Action;
  std::string label;
  std::optional<std::string> subgraphId;
  std::optional<OrderedMap<std::string>> inputMapping;   // child channel -> parent channel
  std::optional<OrderedMap<std::string>> outputMapping;  // parent channel -> child channel
  std::optional<FanOut> fanOut;
  std::optional<MapSubgraph> mapSubgraph;
  std::optional<RetryPolicy> retryPolicy;
  std::optional<json::Value> metadata;
  friend bool operator==(const NodeDefinition&, const NodeDefinition&) = default;
};

struct EdgeDefinition {
  std::string id;
  std::string from;
  std::string to;
  EdgeType type = EdgeType::Default;
  std::optional<std::string> condition;  // kept as given on every edge type
  friend bool operator==(const EdgeDefinition&, const EdgeDefinition&) = default;
};

struct GraphDefinition {
  std::string id;
  std::string version;
  std::string name;
  std::optional<std::uint32_t> recursionLimit;  // absent means 1000
  OrderedMap<ChannelDefinition> channels;
  std::vector<NodeDefinition> nodes;
  std::vector<EdgeDefinition> edges;
  std::string entryNodeId;
  std::optional<json::Value> metadata;
  friend bool operator==(const GraphDefinition&, const GraphDefinition&) = default;
};

// The record tables: JSON keys in declaration order (array-form order and writing order).
constexpr auto json_record(std::type_identity<FanOut>) {
  return json::record<FanOut>("FanOut", json::field<&FanOut::parallelTo>("parallelTo"),
                              json::field<&FanOut::joinAt>("joinAt"));
}
constexpr auto json_record(std::type_identity<MapSubgraph>) {
  return json::record<MapSubgraph>("MapSubgraph", json::field<&MapSubgraph::overChannel>("overChannel"),
                                   json::field<&MapSubgraph::joinAt>("joinAt"));
}
constexpr auto json_record(std::type_identity<RetryPolicy>) {
  return json::record<RetryPolicy>("RetryPolicy", json::field<&RetryPolicy::maxAttempts>("maxAttempts"),
                                   json::field<&RetryPolicy::backoffMs>("backoffMs"));
}
constexpr auto json_record(std::type_identity<ChannelDefinition>) {
  return json::record<ChannelDefinition>(
      "ChannelDefinition", json::field<&ChannelDefinition::type>("type"),
      json::field<&ChannelDefinition::reducer>("reducer"), json::field<&ChannelDefinition::default_>("default"),
      json::field<&ChannelDefinition::noLog>("noLog").omit_default());
}
constexpr auto json_record(std::type_identity<NodeDefinition>) {
  return json::record<NodeDefinition>(
      "NodeDefinition", json::field<&NodeDefinition::id>("id"), json::field<&NodeDefinition::type>("type"),
      json::field<&NodeDefinition::label>("label"), json::field<&NodeDefinition::subgraphId>("subgraphId"),
      json::field<&NodeDefinition::inputMapping>("inputMapping"),
      json::field<&NodeDefinition::outputMapping>("outputMapping"), json::field<&NodeDefinition::fanOut>("fanOut"),
      json::field<&NodeDefinition::mapSubgraph>("mapSubgraph"),
      json::field<&NodeDefinition::retryPolicy>("retryPolicy"), json::field<&NodeDefinition::metadata>("metadata"));
}
constexpr auto json_record(std::type_identity<EdgeDefinition>) {
  return json::record<EdgeDefinition>("EdgeDefinition", json::field<&EdgeDefinition::id>("id"),
                                      json::field<&EdgeDefinition::from>("from"),
                                      json::field<&EdgeDefinition::to>("to"),
                                      json::field<&EdgeDefinition::type>("type"),
                                      json::field<&EdgeDefinition::condition>("condition"));
}
constexpr auto json_record(std::type_identity<GraphDefinition>) {
  return json::record<GraphDefinition>(
      "GraphDefinition", json::field<&GraphDefinition::id>("id"), json::field<&GraphDefinition::version>("version"),
      json::field<&GraphDefinition::name>("name"), json::field<&GraphDefinition::recursionLimit>("recursionLimit"),
      json::field<&GraphDefinition::channels>("channels"), json::field<&GraphDefinition::nodes>("nodes"),
      json::field<&GraphDefinition::edges>("edges"), json::field<&GraphDefinition::entryNodeId>("entryNodeId"),
      json::field<&GraphDefinition::metadata>("metadata"));
}

// ---- JSON form ----------------------------------------------------------------------

// Reads a GraphDefinition from JSON text holding exactly one value; the error's display()
// is the reader's message with " at line {} column {}". Nothing is kept from a failed read.
std::expected<GraphDefinition, json::JsonError> read_graph_definition(std::string_view text);
// The compact JSON text: keys in declaration order, absent optionals and noLog false left
// out. Cannot fail.
std::string write_graph_definition(const GraphDefinition& graph);

}  // namespace brenvik::graph
