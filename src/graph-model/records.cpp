/*
 * Reads and writes a GraphDefinition as JSON text by passing it to the generic JSON record reader
 * and writer.
 */
#include "brenvik/graph/records.hpp"

namespace brenvik::graph {

std::expected<GraphDefinition, json::JsonError> read_graph_definition(std::string_view text) {
  return json::read_text<GraphDefinition>(text);
}
std::string write_graph_definition(const GraphDefinition& graph) { return json::write_text(graph); }

}  // namespace brenvik::graph
