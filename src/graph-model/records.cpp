#include "brenvik/graph/records.hpp"

namespace brenvik::graph {

std::string_view node_type_name(NodeType t) { return json::enum_name(t); }
std::string_view edge_type_name(EdgeType t) { return json::enum_name(t); }
std::string_view reducer_name(Reducer r) { return json::enum_name(r); }

std::expected<GraphDefinition, json::JsonError> read_graph_definition(std::string_view text) {
  return json::read_text<GraphDefinition>(text);
}
std::string write_graph_definition(const GraphDefinition& graph) { return json::write_text(graph); }

std::expected<NodeDefinition, json::JsonError> read_node_definition(std::string_view text) {
  return json::read_text<NodeDefinition>(text);
}
std::expected<EdgeDefinition, json::JsonError> read_edge_definition(std::string_view text) {
  return json::read_text<EdgeDefinition>(text);
}
std::expected<ChannelDefinition, json::JsonError> read_channel_definition(std::string_view text) {
  return json::read_text<ChannelDefinition>(text);
}
std::expected<FanOut, json::JsonError> read_fan_out(std::string_view text) { return json::read_text<FanOut>(text); }
std::expected<MapSubgraph, json::JsonError> read_map_subgraph(std::string_view text) {
  return json::read_text<MapSubgraph>(text);
}
std::expected<RetryPolicy, json::JsonError> read_retry_policy(std::string_view text) {
  return json::read_text<RetryPolicy>(text);
}
std::expected<NodeType, json::JsonError> read_node_type(std::string_view text) { return json::read_text<NodeType>(text); }
std::expected<EdgeType, json::JsonError> read_edge_type(std::string_view text) { return json::read_text<EdgeType>(text); }
std::expected<Reducer, json::JsonError> read_reducer(std::string_view text) { return json::read_text<Reducer>(text); }

void write_node_definition(std::string& out, const NodeDefinition& node) { json::write_text_to(out, node); }
void write_edge_definition(std::string& out, const EdgeDefinition& edge) { json::write_text_to(out, edge); }
void write_channel_definition(std::string& out, const ChannelDefinition& channel) { json::write_text_to(out, channel); }
void write_fan_out(std::string& out, const FanOut& fan_out) { json::write_text_to(out, fan_out); }
void write_map_subgraph(std::string& out, const MapSubgraph& map_subgraph) { json::write_text_to(out, map_subgraph); }
void write_retry_policy(std::string& out, const RetryPolicy& policy) { json::write_text_to(out, policy); }
void write_node_type(std::string& out, NodeType type) { json::write_text_to(out, type); }
void write_edge_type_field(json::ObjectWriter& w, EdgeType type) { json::write_value_field(w, "type", type); }
void write_reducer_field(json::ObjectWriter& w, Reducer reducer) { json::write_value_field(w, "reducer", reducer); }

}  // namespace brenvik::graph
