#pragma once
#include <string>

namespace brenvik::core {

// The JSON array of the 31 kind names (behind the host function `list_components`).
std::string list_components_json();

}  // namespace brenvik::core
