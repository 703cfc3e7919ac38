// Reading OpenAI-compatible answers with the record toolkit.
#include "brenvik/gateway/openai_records.hpp"

#include "brenvik/json/record.hpp"

namespace brenvik::gateway {

// Each json_record overload is picked by the std::type_identity tag of its type and ties the
// struct's members to the JSON keys of an OpenAI-compatible answer; nested members such as
// function, message and usage are read through the overload for their own type. Here only
// arguments carries or_default, unlike name.
constexpr auto json_record(std::type_identity<RawFunctionCall>) {
  return json::record<RawFunctionCall>("RawFunctionCall", json::field<&RawFunctionCall::name>("name"),
                                       json::field<&RawFunctionCall::arguments>("arguments").or_default());
}

// A tool call: id, type and a function object, the last read through the RawFunctionCall record.
constexpr auto json_record(std::type_identity<RawToolCall>) {
  return json::record<RawToolCall>("RawToolCall", json::field<&RawToolCall::id>("id"),
                                   json::field<&RawToolCall::type>("type"),
                                   json::field<&RawToolCall::function>("function"));
}

// One message of a choice: its text content and its tool calls, each read under the key of the
// same name.
constexpr auto json_record(std::type_identity<RawMessage>) {
  return json::record<RawMessage>("RawMessage", json::field<&RawMessage::content>("content"),
                                  json::field<&RawMessage::tool_calls>("tool_calls"));
}

// A choice pairs the message read by the RawMessage record with the finish_reason given for it.
constexpr auto json_record(std::type_identity<RawChoice>) {
  return json::record<RawChoice>("RawChoice", json::field<&RawChoice::message>("message"),
                                 json::field<&RawChoice::finish_reason>("finish_reason"));
}

constexpr auto json_record(std::type_identity<RawPromptTokensDetails>) {
  return json::record<RawPromptTokensDetails>("RawPromptTokensDetails",
                                              json::field<&RawPromptTokensDetails::cached_tokens>("cached_tokens"));
}

// Token counts, with prompt_tokens_details read through the RawPromptTokensDetails record above.
constexpr auto json_record(std::type_identity<RawUsage>) {
  return json::record<RawUsage>("RawUsage", json::field<&RawUsage::prompt_tokens>("prompt_tokens"),
                                json::field<&RawUsage::completion_tokens>("completion_tokens"),
                                json::field<&RawUsage::prompt_tokens_details>("prompt_tokens_details"));
}

// At the top level only choices carries or_default; usage has no such mark.
constexpr auto json_record(std::type_identity<OpenAiChatResponse>) {
  return json::record<OpenAiChatResponse>("OpenAiChatResponse",
                                          json::field<&OpenAiChatResponse::choices>("choices").or_default(),
                                          json::field<&OpenAiChatResponse::usage>("usage"));
}

// For a body already parsed into a json::Value; the result is the response or a JsonError,
// returned rather than thrown.
std::expected<OpenAiChatResponse, json::JsonError> read_openai_chat_response(const json::Value& value) {
  return json::read_value<OpenAiChatResponse>(value);
}

// Same result, but the raw body text is parsed here as well.
std::expected<OpenAiChatResponse, json::JsonError> read_openai_chat_response(std::string_view body) {
  return json::read_text<OpenAiChatResponse>(body);
}

}  // namespace brenvik::gateway
