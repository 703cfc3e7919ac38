// Graph DSL compiler: any bytes as YAML text either fail with a non-empty, valid UTF-8
// message of one of the three compile-error kinds, or compile to a definition whose JSON
// reads back through read_graph_definition with the same ids and passes the structural
// validator. The read-back is not the compiled definition itself: a channel default of null
// reads back as absent and a non-finite YAML float is written as null; from there on the
// written text is a fixed point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brenvik/core/graph_compile.hpp"
#include "brenvik/graph/dsl.hpp"
#include "brenvik/graph/records.hpp"
#include "brenvik/graph/validation.hpp"
#include "brenvik/text/unicode.hpp"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
bool is_compile_error(const std::string& s) {
  return s.starts_with("failed to parse graph YAML: ") || s.starts_with("graph DSL validation failed: ") ||
         s.starts_with("graph structural validation failed: ");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto out = core::compile_graph_yaml_json(text);
  if (!out) {
    check(is_compile_error(out.error()));
    check(text::is_valid_utf8(out.error()));
    return 0;
  }
  check(text::is_valid_utf8(*out));
  auto g = graph::read_graph_definition(*out);
  check(g.has_value());
  auto compiled = graph::compile_graph_dsl(text);
  check(compiled.has_value());
  check(g->id == compiled->id && g->entryNodeId == compiled->entryNodeId);
  check(g->nodes == compiled->nodes && g->edges == compiled->edges);
  check(g->channels.size() == compiled->channels.size());
  std::string again = graph::write_graph_definition(*g);
  auto g2 = graph::read_graph_definition(again);
  check(g2.has_value() && *g2 == *g && graph::write_graph_definition(*g2) == again);
  check(graph::validate_graph_structure(*g).empty());
  return 0;
}
