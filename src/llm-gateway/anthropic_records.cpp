// Reading a whole Anthropic answer body with the record toolkit.
#include "brenvik/gateway/anthropic_records.hpp"

#include <utility>

#include "answer_depth.hpp"
#include "brenvik/json/record.hpp"

namespace brenvik::gateway {

// Maps the usage keys of the answer onto AnthropicUsage. The two cache counts are optional fields,
// and the chat mapping reads them with value_or(0).
constexpr auto json_record(std::type_identity<AnthropicUsage>) {
  return json::record<AnthropicUsage>(
      "AnthropicUsage", json::field<&AnthropicUsage::input_tokens>("input_tokens"),
      json::field<&AnthropicUsage::output_tokens>("output_tokens"),
      json::field<&AnthropicUsage::cache_read_input_tokens>("cache_read_input_tokens"),
      json::field<&AnthropicUsage::cache_creation_input_tokens>("cache_creation_input_tokens"));
}

constexpr auto json_record(std::type_identity<AnthropicContentBlock>) {
  return json::record<AnthropicContentBlock>(
      "AnthropicContentBlock", json::field<&AnthropicContentBlock::type>("type"),
      json::field<&AnthropicContentBlock::text>("text"), json::field<&AnthropicContentBlock::id>("id"),
      json::field<&AnthropicContentBlock::name>("name"), json::field<&AnthropicContentBlock::input>("input"));
}

// Describes the top level of the answer. Members it does not name are skipped by the record
// reader.
constexpr auto json_record(std::type_identity<AnthropicRawResponse>) {
  return json::record<AnthropicRawResponse>("AnthropicRawResponse",
                                            json::field<&AnthropicRawResponse::content>("content"),
                                            json::field<&AnthropicRawResponse::stop_reason>("stop_reason"),
                                            json::field<&AnthropicRawResponse::usage>("usage"));
}

std::expected<AnthropicRawResponse, json::JsonError> read_anthropic_raw_response(std::string_view body) {
  // The depth scan runs first, so nesting hidden in skipped members still fails. Its error is
  // returned as it is, without calling the reader.
  if (auto deep = answer_too_deep(body)) return std::unexpected(std::move(*deep));
  return json::read_text<AnthropicRawResponse>(body);
}

}  // namespace brenvik::gateway
