#pragma once
// Typed views of a Gemini generate-content answer. Plain read-only values: built by reading a
// whole answer body, or assembled directly by the stream accumulator (gemini.hpp). No field is
// required: an empty object reads as every one of these records.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/json/reader.hpp"
#include "brenvik/json/value.hpp"

namespace brenvik::gateway {

// A call of a declared function; `args` is kept as it came (null when absent).
struct GeminiFunctionCall {
  std::string name;
  json::Value args;
};

// Media carried in the answer itself; `data` is Base64 text, never decoded here.
struct GeminiInlineData {
  std::string mime_type;
  std::string data;
};

// One part of a content; a part may carry any of the three.
struct GeminiPart {
  std::optional<std::string> text;
  std::optional<GeminiFunctionCall> function_call;
  std::optional<GeminiInlineData> inline_data;
};

struct GeminiContent {
  std::vector<GeminiPart> parts;
  std::optional<std::string> role;
};

struct GeminiCandidate {
  GeminiContent content;
  std::optional<std::string> finish_reason;
};

struct GeminiUsageMetadata {
  std::optional<std::uint32_t> prompt_token_count;
  std::optional<std::uint32_t> candidates_token_count;
  std::optional<std::uint32_t> cached_content_token_count;
};

// One answer, or the answer assembled from a stream.
struct GeminiRawResponse {
  std::vector<GeminiCandidate> candidates;
  std::optional<GeminiUsageMetadata> usage_metadata;
};

// Reads a whole answer body: exactly one JSON value (whitespace around it allowed), object or
// array form at every level, a repeated record key refused. Safe from any thread.
std::expected<GeminiRawResponse, json::JsonError> read_gemini_raw_response(std::string_view body);

// Read from an already parsed value (used on stream payload members).
std::expected<GeminiUsageMetadata, json::JsonError> read_gemini_usage_metadata(const json::Value& v);
std::expected<GeminiFunctionCall, json::JsonError> read_gemini_function_call(const json::Value& v);

}  // namespace brenvik::gateway
