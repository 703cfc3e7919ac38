#pragma once
// Typed views of an Anthropic messages answer. Plain read-only values: built by reading a
// whole answer body, or assembled directly by the stream accumulator (anthropic.hpp).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/json/reader.hpp"
#include "brenvik/json/value.hpp"

namespace brenvik::gateway {

// The token counts of one call.
struct AnthropicUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::optional<std::uint32_t> cache_read_input_tokens;
  std::optional<std::uint32_t> cache_creation_input_tokens;
};

// One block of the answer's content; `type` says which other fields matter. A JSON null
// "input" is read as absent.
struct AnthropicContentBlock {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<json::Value> input;
};

// One messages answer.
struct AnthropicRawResponse {
  std::vector<AnthropicContentBlock> content;
  std::optional<std::string> stop_reason;
  AnthropicUsage usage;
};

// Reads a whole answer body: exactly one JSON value (whitespace around it allowed), object or
// array form at every level, a repeated record key refused. The error's message is never shown
// to callers. Safe from any thread.
std::expected<AnthropicRawResponse, json::JsonError> read_anthropic_raw_response(std::string_view body);

}  // namespace brenvik::gateway
