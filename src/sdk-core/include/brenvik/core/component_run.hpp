#pragma once
// Running one component on its own, outside any graph: the operation behind `run_component`.
#include <string_view>

#include "brenvik/core/result.hpp"

namespace brenvik::core {

// Builds the component `kind` from `params_json` (any JSON value) and calls its handler once
// with a made-up run state whose channels are the members of `channels_json` (a JSON object).
// Returns the compact JSON object of the channels the handler wrote, keys in byte order.
// Checks, first failure returned: "invalid params JSON: {}", "invalid channels JSON: {}",
// "channels must be a JSON object", "component '{kind}': {build error}", and
// "component '{kind}' failed: {message}" for a handler output that carries an error.
// Everything built for the call, its scheduler included, is dropped before it returns.
OpResult run_component(std::string_view kind, std::string_view params_json, std::string_view channels_json);

}  // namespace brenvik::core
