#pragma once
#include <string_view>

#include "brenvik/core/result.hpp"

namespace brenvik::core {

// Compiles graph DSL YAML into a validated GraphDefinition and returns it as compact JSON.
// On failure the message is the compile error's own text ("failed to parse graph YAML: ...",
// "graph DSL validation failed: ..." or "graph structural validation failed: ..."). Pure;
// safe from any thread.
OpResult compile_graph_yaml_json(std::string_view yaml);

}  // namespace brenvik::core
