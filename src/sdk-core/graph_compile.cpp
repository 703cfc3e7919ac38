/*
 * Compiles graph DSL YAML to a definition and writes it as JSON; a failure passes on the compile
 * error's text.
 */
#include "brenvik/core/graph_compile.hpp"

#include "brenvik/graph/dsl.hpp"
#include "brenvik/graph/records.hpp"

namespace brenvik::core {

OpResult compile_graph_yaml_json(std::string_view yaml) {
  auto compiled = graph::compile_graph_dsl(yaml);
  if (!compiled) return std::unexpected(compiled.error().display());
  return graph::write_graph_definition(*compiled);
}

}  // namespace brenvik::core
