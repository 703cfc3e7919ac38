#pragma once
// Internal to the gateway: the nesting limit over a whole answer body. The record reader skips
// members that no record names without counting their depth, yet a whole Anthropic or Gemini
// answer must stay within the JSON reader's limit everywhere, unknown members included.
#include <optional>
#include <string_view>

#include "brenvik/json/reader.hpp"

namespace brenvik::gateway {

// "recursion limit exceeded" at the first array or object of `body` that opens a level beyond
// the JSON reader's limit (strings are stepped over), else nothing. One pass, no allocation.
// A body that is not JSON gets no verdict of its own here: its reader fails on it anyway.
std::optional<json::JsonError> answer_too_deep(std::string_view body);

}  // namespace brenvik::gateway
