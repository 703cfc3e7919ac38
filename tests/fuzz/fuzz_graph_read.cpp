// read_graph_definition: any input fails with a positioned message, or reads to a
// definition whose written text reads back to an equal definition; the validator runs on
// every definition read and its findings are written as valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brenvik/graph/records.hpp"
#include "brenvik/graph/validation.hpp"
#include "brenvik/text/unicode.hpp"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto g = graph::read_graph_definition(text);
  if (!g) {
    check(g.error().position.has_value());
    return 0;
  }
  std::string out = graph::write_graph_definition(*g);
  check(text::is_valid_utf8(out));
  auto again = graph::read_graph_definition(out);
  check(again.has_value());
  check(graph::write_graph_definition(*again) == out);
  std::string findings = graph::write_validation_error_list(graph::validate_graph_structure(*g));
  check(text::is_valid_utf8(findings));
  check(findings.find("CYCLE_DETECTED") == std::string::npos);
  return 0;
}
