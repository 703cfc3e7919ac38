/*
 * Reads a graph definition from JSON and returns its structural findings as a JSON list. Only a
 * failed read is an error, and it gets a prefix.
 */
#include "brenvik/core/graph_validate.hpp"

#include "brenvik/graph/records.hpp"
#include "brenvik/graph/validation.hpp"

namespace brenvik::core {

OpResult validate_graph_definition_json(std::string_view definition_json) {
  auto graph = graph::read_graph_definition(definition_json);
  if (!graph) return std::unexpected("invalid graph JSON: " + graph.error().display());
  return graph::write_validation_error_list(graph::validate_graph_structure(*graph));
}

}  // namespace brenvik::core
