// Reading Gemini answers with the record toolkit. No field is required: an absent key takes
// its default, a null in a non-optional place fails.
#include "brenvik/gateway/gemini_records.hpp"

#include <utility>

#include "answer_depth.hpp"
#include "brenvik/json/record.hpp"

namespace brenvik::gateway {

// Both fields take their defaults when the key is absent, so {} reads as a call with an empty
// name.
constexpr auto json_record(std::type_identity<GeminiFunctionCall>) {
  return json::record<GeminiFunctionCall>("GeminiFunctionCall",
                                          json::field<&GeminiFunctionCall::name>("name").or_default(),
                                          json::field<&GeminiFunctionCall::args>("args").or_default());
}

constexpr auto json_record(std::type_identity<GeminiInlineData>) {
  return json::record<GeminiInlineData>("GeminiInlineData",
                                        json::field<&GeminiInlineData::mime_type>("mimeType").or_default(),
                                        json::field<&GeminiInlineData::data>("data").or_default());
}

// No defaults here: each field is an optional member, left empty when its key is absent.
constexpr auto json_record(std::type_identity<GeminiPart>) {
  return json::record<GeminiPart>("GeminiPart", json::field<&GeminiPart::text>("text"),
                                  json::field<&GeminiPart::function_call>("functionCall"),
                                  json::field<&GeminiPart::inline_data>("inlineData"));
}

constexpr auto json_record(std::type_identity<GeminiContent>) {
  return json::record<GeminiContent>("GeminiContent", json::field<&GeminiContent::parts>("parts").or_default(),
                                     json::field<&GeminiContent::role>("role"));
}

constexpr auto json_record(std::type_identity<GeminiCandidate>) {
  // A missing "content" reads as a default content, so a candidate that holds only a finish reason
  // still reads.
  return json::record<GeminiCandidate>("GeminiCandidate",
                                       json::field<&GeminiCandidate::content>("content").or_default(),
                                       json::field<&GeminiCandidate::finish_reason>("finishReason"));
}

// Each count stays optional; the answer mapping turns missing prompt and candidate counts into 0.
constexpr auto json_record(std::type_identity<GeminiUsageMetadata>) {
  return json::record<GeminiUsageMetadata>(
      "GeminiUsageMetadata", json::field<&GeminiUsageMetadata::prompt_token_count>("promptTokenCount"),
      json::field<&GeminiUsageMetadata::candidates_token_count>("candidatesTokenCount"),
      json::field<&GeminiUsageMetadata::cached_content_token_count>("cachedContentTokenCount"));
}

constexpr auto json_record(std::type_identity<GeminiRawResponse>) {
  // A missing "candidates" reads as an empty list, which the mapping turns into an answer with no
  // text.
  return json::record<GeminiRawResponse>("GeminiRawResponse",
                                         json::field<&GeminiRawResponse::candidates>("candidates").or_default(),
                                         json::field<&GeminiRawResponse::usage_metadata>("usageMetadata"));
}

std::expected<GeminiRawResponse, json::JsonError> read_gemini_raw_response(std::string_view body) {
  // The depth check runs on the raw text before any parsing, and its error is returned in place of
  // a read.
  if (auto deep = answer_too_deep(body)) return std::unexpected(std::move(*deep));
  return json::read_text<GeminiRawResponse>(body);
}

std::expected<GeminiUsageMetadata, json::JsonError> read_gemini_usage_metadata(const json::Value& v) {
  // Used by the stream accumulator on an already parsed value, so no depth check is run on the raw
  // text here.
  return json::read_value<GeminiUsageMetadata>(v);
}

std::expected<GeminiFunctionCall, json::JsonError> read_gemini_function_call(const json::Value& v) {
  return json::read_value<GeminiFunctionCall>(v);
}

}  // namespace brenvik::gateway
