/*
 * Checks a GraphDefinition's structure in four passes (duplicate node ids, per-edge checks,
 * error-edge counts per source node, then the entry node) and appends findings in that order. The
 * node index from the first pass is reused for edge endpoints and the entry id, so a duplicated
 * node id still counts as declared.
 */
#include <string>
#include <unordered_map>
#include <vector>
#include <utility>

#include "brenvik/graph/validation.hpp"
#include "brenvik/text/unicode.hpp"
#include "id_index.hpp"

namespace brenvik::graph {
namespace {

ValidationError finding(ValidationErrorCode code, std::string message, const std::string& id) {
  return ValidationError{code, std::move(message), {id}};
}

}  // namespace

std::vector<ValidationError> validate_graph_structure(const GraphDefinition& graph) {
  std::vector<ValidationError> out;

  // 1. Nodes: every later occurrence of an id is reported once.
  IdIndex node_ids(graph.nodes.size());
  for (const NodeDefinition& node : graph.nodes) {
    // add returns false for an id that already has a number, so the first occurrence stays silent
    // and each later one gets its own finding: three nodes with id a give two.
    if (!node_ids.add(node.id).second) {
      out.push_back(finding(ValidationErrorCode::DuplicateNodeId, "Duplicate node id '" + node.id + "'.", node.id));
    }
  }

  // 2. Edges: every check runs for every edge, in this order.
  IdIndex edge_ids(graph.edges.size());
  for (const EdgeDefinition& edge : graph.edges) {
    if (!edge_ids.add(edge.id).second) {
      out.push_back(finding(ValidationErrorCode::DuplicateEdgeId, "Duplicate edge id '" + edge.id + "'.", edge.id));
    }
    // Each endpoint is checked on its own, so an edge whose from and to both name an unknown node
    // gives two findings.
    for (const std::string* end : {&edge.from, &edge.to}) {
      if (node_ids.find(*end) == IdIndex::kNone) {
        out.push_back(finding(ValidationErrorCode::InvalidEdgeReference,
                              "Edge '" + edge.id + "' references unknown node '" + *end + "'.", edge.id));
      }
    }
    // A missing condition and one of only blank text both count as empty, while conditions on
    // other edge types are not checked.
    if (edge.type == EdgeType::Conditional && (!edge.condition || text::is_blank(*edge.condition))) {
      out.push_back(finding(ValidationErrorCode::InvalidConditionFormat,
                            "Conditional edge '" + edge.id + "' requires a non-empty named condition.", edge.id));
    }
  }

  // 3. Error edges per from id, reported in the order the from ids first appear.
  std::unordered_map<std::string_view, std::uint32_t> error_edges;
  // Keeps each from id once, at its first error edge, because the unordered map's iteration order
  // is unspecified.
  std::vector<std::string_view> order;
  for (const EdgeDefinition& edge : graph.edges) {
    if (edge.type != EdgeType::Error) continue;
    auto [it, inserted] = error_edges.try_emplace(edge.from, 0);
    if (inserted) order.push_back(edge.from);
    ++it->second;
  }
  for (std::string_view from : order) {
    std::uint32_t count = error_edges[from];
    if (count > 1) {
      std::string id(from);
      out.push_back(finding(ValidationErrorCode::MultipleErrorEdges,
                            "Node '" + id + "' has " + std::to_string(count) + " outgoing error edges; at most one is allowed.",
                            id));
    }
  }

  // 4. Entry node.
  if (node_ids.find(graph.entryNodeId) == IdIndex::kNone) {
    // Runs after the edge passes, so this finding always comes last.
    out.push_back(finding(ValidationErrorCode::MissingEntryNode,
                          "Entry node '" + graph.entryNodeId + "' is not declared in the graph.", graph.entryNodeId));
  }
  return out;
}

void write_validation_error(std::string& out, const ValidationError& finding) {
  json::ObjectWriter w(out);
  json::write_value_field(w, "code", finding.code);
  json::write_string_field(w, "message", finding.message);
  json::write_string_list_field(w, "path", finding.path);
  w.close();
}

std::string write_validation_error_list(const std::vector<ValidationError>& findings) {
  std::string out = "[";
  // Commas go only between elements, so an empty list is written as [].
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (i) out += ',';
    write_validation_error(out, findings[i]);
  }
  out += ']';
  return out;
}

}  // namespace brenvik::graph
