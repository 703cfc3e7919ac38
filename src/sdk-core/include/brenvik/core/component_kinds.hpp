#pragma once
#include <array>
#include <string>
#include <string_view>

namespace brenvik::core {

// The 31 component kind names in their listing order.
extern const std::array<std::string_view, 31> kComponentKinds;

// The JSON array of the 31 kind names (behind the host function `list_components`).
std::string list_components_json();

}  // namespace brenvik::core
