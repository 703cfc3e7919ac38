// Reading a parsed graph DSL document into a DslGraph. Forgiving by design: whatever has
// an unexpected shape reads as its default, and the checks decide what is wrong.
#include <optional>
#include <string>
#include <utility>

#include "brenvik/graph/dsl.hpp"
#include "brenvik/text/unicode.hpp"

namespace brenvik::graph {
namespace {

// An absent member and a member that is not a string both read as an empty string, so the checks
// cannot tell the two apart.
std::string string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The view points into `object` and stays valid only as long as `object` does.
std::optional<std::string_view> string_ptr(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v && v->is_string()) return v->as_string();
  return std::nullopt;
}

// An absent type or any unrecognised text reads as Action.
NodeType node_type_of(std::optional<std::string_view> text) {
  if (!text) return NodeType::Action;
  if (*text == "agent") return NodeType::Agent;
  if (*text == "tool") return NodeType::Tool;
  if (*text == "human-gate") return NodeType::HumanGate;
  if (*text == "subgraph") return NodeType::Subgraph;
  return NodeType::Action;
}

// A node that is not an object keeps only its location; every other field stays at its default.
DslNode read_dsl_node(const json::Value& v, const SourceLocation& location) {
  DslNode node;
  node.location = location;
  if (!v.is_object()) return node;
  node.id = string_member(v, "id");
  node.label = string_member(v, "label");
  node.type = node_type_of(string_ptr(v, "type"));
  // A reference that fails to parse leaves `graph` empty, so a subgraph node with a malformed
  // reference is reported by check_dsl_graph as missing its graph reference.
  if (auto graph = string_ptr(v, "graph")) node.graph = parse_subgraph_ref(*graph);
  return node;
}

DslEdge read_dsl_edge(const json::Value& v, const SourceLocation& location) {
  DslEdge edge;
  edge.location = location;
  if (!v.is_object()) return edge;
  edge.id = string_member(v, "id");
  edge.from = string_member(v, "from");
  edge.to = string_member(v, "to");
  std::optional<std::string_view> type = string_ptr(v, "type");
  // Only the exact text "conditional" makes an edge conditional. Any other type, or none, gives a
  // default edge.
  edge.conditional = type && *type == "conditional";
  // The condition takes the location passed in, which is the graph's own, because locations here
  // are never finer than that.
  if (auto condition = string_ptr(v, "condition")) edge.condition = DslCondition{std::string(*condition), location};
  return edge;
}

}  // namespace

// A value that is not an array reads as no nodes at all, with no issue raised.
std::vector<DslNode> read_dsl_nodes(const json::Value& nodes, const SourceLocation& location) {
  std::vector<DslNode> out;
  if (!nodes.is_array()) return out;
  out.reserve(nodes.size());
  for (const json::Value& v : nodes.as_array()) out.push_back(read_dsl_node(v, location));
  return out;
}

std::vector<DslEdge> read_dsl_edges(const json::Value& edges, const SourceLocation& location) {
  std::vector<DslEdge> out;
  if (!edges.is_array()) return out;
  out.reserve(edges.size());
  for (const json::Value& v : edges.as_array()) out.push_back(read_dsl_edge(v, location));
  return out;
}

DslChannel read_dsl_channel(const json::Value& v, const SourceLocation& location) {
  DslChannel channel;
  channel.location = location;
  if (!v.is_object()) return channel;
  // The type text is kept as written, without any check.
  if (std::optional<std::string_view> type = string_ptr(v, "type")) channel.type = *type;
  if (auto reducer = string_ptr(v, "reducer")) {
    // Any reducer text other than "append" or "merge" leaves the channel's default reducer.
    if (*reducer == "append") channel.reducer = Reducer::Append;
    if (*reducer == "merge") channel.reducer = Reducer::Merge;
  }
  // Any JSON value, null included, is taken as the default.
  if (const json::Value* d = v.find("default")) channel.default_value = *d;
  return channel;
}

DslGraph read_dsl_graph(const json::Value& value, std::string_view source_name) {
  DslGraph graph;
  graph.location = SourceLocation{std::string(source_name), 1, 1};
  if (!value.is_object() || value.size() == 0) return graph;
  const SourceLocation& at = graph.location;

  if (const json::Value* channels = value.find("channels"); channels && channels->is_object()) {
    graph.channels.reserve(channels->size());
    // Objects iterate in byte order of the key, which is the order channels keep.
    for (const auto& [name, v] : channels->as_object()) graph.channels.emplace_back(name, read_dsl_channel(v, at));
  }
  if (const json::Value* nodes = value.find("nodes")) graph.nodes = read_dsl_nodes(*nodes, at);
  if (const json::Value* edges = value.find("edges")) graph.edges = read_dsl_edges(*edges, at);

  graph.id = string_member(value, "id");
  graph.version = string_member(value, "version");
  graph.name = string_member(value, "name");
  graph.entryNodeId = string_member(value, "entryNodeId");

  // Only a JSON integer in u32 range counts: not 10.0, not "25".
  if (const json::Value* limit = value.find("recursionLimit"); limit && limit->is_uint() && limit->as_uint() <= 0xFFFFFFFFu) {
    graph.recursionLimit = static_cast<std::uint32_t>(limit->as_uint());
  }
  return graph;
}

// Accepts exactly three non-empty runs of ASCII digits joined by dots. "1.2.3" and "01.2.3" pass,
// while "1.2", "1..3", "v1.2.3" and "1.2.3-beta" fail.
bool is_semver(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

std::optional<SubgraphRef> parse_subgraph_ref(std::string_view text) {
  std::string_view trimmed = text::trim(text);
  std::size_t at = trimmed.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view name = trimmed.substr(0, at);
  std::string_view version = trimmed.substr(at + 1);
  if (name.empty() || !is_semver(version)) return std::nullopt;
  return SubgraphRef{std::string(name), std::string(version)};
}

}  // namespace brenvik::graph
