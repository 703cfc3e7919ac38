#pragma once
#include <string_view>

#include "brenvik/core/result.hpp"

namespace brenvik::core {

// Reads `definition_json` as a GraphDefinition and returns its structural findings as a
// compact JSON array of {"code","message","path"} records ("[]" when sound; cycles are
// legal). A failed read is the error "invalid graph JSON: {reader message with position}".
// Pure; safe from any thread.
OpResult validate_graph_definition_json(std::string_view definition_json);

}  // namespace brenvik::core
