#include "brenvik/core/component_kinds.hpp"

#include "brenvik/components/factory.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik::core {

// The factory's own list, so the listing and the kinds it builds never differ.
std::string list_components_json() {
  const auto& kinds = components::kComponentKinds;
  std::string out = "[";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string_to(out, kinds[i]);
  }
  out += ']';
  return out;
}

}  // namespace brenvik::core
