#pragma once
// Typed views of an OpenAI-compatible chat-completions answer. Plain read-only values, built
// only by reading JSON (a decoded answer, or the value a stream accumulator rebuilt) and
// dropped once mapped to a ChatResponse.
//
// Reading is lenient about what it does not name (unknown members skipped, null means absent
// for optional fields) and strict about what it reads: a value of the wrong kind anywhere
// fails the whole read. A record is an object or an array of its fields by position.
// Counts are u32: only integers written without fraction or exponent, 0..4294967295.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/json/reader.hpp"
#include "brenvik/json/value.hpp"

namespace brenvik::gateway {

// The function of a tool call. "name" is required; "arguments" defaults to "" and stays the
// provider's unparsed JSON text.
struct RawFunctionCall {
  std::string name;
  std::string arguments;
};

// One tool call the model asks for. "id" and "function" are required.
struct RawToolCall {
  std::string id;
  std::optional<std::string> type;
  RawFunctionCall function;
};

// The assistant message of a choice.
struct RawMessage {
  std::optional<std::string> content;
  std::optional<std::vector<RawToolCall>> tool_calls;
};

// One alternative answer. "message" is required.
struct RawChoice {
  RawMessage message;
  std::optional<std::string> finish_reason;
};

struct RawPromptTokensDetails {
  std::optional<std::uint32_t> cached_tokens;
};

struct RawUsage {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
  std::optional<RawPromptTokensDetails> prompt_tokens_details;
};

// One chat-completions answer. A missing "choices" is an empty list; "choices": null fails.
struct OpenAiChatResponse {
  std::vector<RawChoice> choices;
  std::optional<RawUsage> usage;
};

// Reads the record from an already-decoded value (the last of repeated keys has already won).
// Errors carry no position; their message is shown nowhere. Safe from any thread.
std::expected<OpenAiChatResponse, json::JsonError> read_openai_chat_response(const json::Value& value);

// Reads the record straight from a whole answer body: exactly one JSON value with optional
// whitespace around it; a repeated record key fails. Safe from any thread.
std::expected<OpenAiChatResponse, json::JsonError> read_openai_chat_response(std::string_view body);

}  // namespace brenvik::gateway
