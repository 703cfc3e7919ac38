#pragma once
// Structural validation of a GraphDefinition: the findings (ValidationError), their codes
// and JSON writers. Pure functions, safe from any thread.
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "brenvik/graph/records.hpp"
#include "brenvik/json/record.hpp"

namespace brenvik::graph {

enum class ValidationErrorCode : std::uint8_t {
  DuplicateNodeId,
  DuplicateEdgeId,
  MissingEntryNode,
  InvalidEdgeReference,
  InvalidConditionFormat,
  MultipleErrorEdges,
};
constexpr auto json_enum(std::type_identity<ValidationErrorCode>) {
  return json::enumeration<ValidationErrorCode>("DUPLICATE_NODE_ID", "DUPLICATE_EDGE_ID", "MISSING_ENTRY_NODE",
                                                "INVALID_EDGE_REFERENCE", "INVALID_CONDITION_FORMAT", "MULTIPLE_ERROR_EDGES");
}

struct ValidationError {
  ValidationErrorCode code = ValidationErrorCode::DuplicateNodeId;
  std::string message;
  std::vector<std::string> path;  // the ids the finding is about (one, for every finding)
  friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

// Every structural finding of `graph`, in pass order (nodes, edges, error edges, entry),
// empty when sound. Reads only node ids, edge ids/from/to/type/condition and the entry
// node id. Never fails; cycles are legal.
std::vector<ValidationError> validate_graph_structure(const GraphDefinition& graph);

// {"code":...,"message":...,"path":[...]} and a JSON array of them ("[]" when empty).
void write_validation_error(std::string& out, const ValidationError& finding);
std::string write_validation_error_list(const std::vector<ValidationError>& findings);

}  // namespace brenvik::graph
