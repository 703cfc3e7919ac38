#pragma once
// The adapter for Gemini's generate-content protocol, and the pure pieces it is made of: the
// model rule, the request body, the stream accumulator and the answer mapping.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/async/task.hpp"
#include "brenvik/gateway/chat.hpp"
#include "brenvik/gateway/gateway.hpp"
#include "brenvik/gateway/gemini_records.hpp"
#include "brenvik/gateway/provider.hpp"
#include "brenvik/gateway/transport.hpp"
#include "brenvik/http/client.hpp"
#include "brenvik/json/value.hpp"

namespace brenvik::gateway {

inline constexpr std::string_view kGeminiApiKeyVar = "GEMINI_API_KEY";
inline constexpr std::string_view kGoogleApiKeyVar = "GOOGLE_API_KEY";
inline constexpr std::string_view kGeminiDefaultModel = "gemini-2.5-flash";
inline constexpr std::string_view kGeminiBaseUrl = "https://generativelanguage.googleapis.com/v1beta";

// The model id sent: `requested` when its first six bytes are "gemini", else the default.
std::string gemini_choose_model(std::string_view requested, std::string_view default_model);

// `model` as one URL path segment: every byte outside A-Z a-z 0-9 - . _ ~ percent-encoded, so
// a caller's model id cannot change the path or query. Real model ids come out unchanged.
std::string gemini_model_path_segment(std::string_view model);

// The generate-content body for `request` (borrowed) as a generic JSON object (keys in byte
// order at every depth). Cannot fail.
json::Value gemini_request_body(const ChatRequest& request);
// One content object, or nothing for a "system" message.
std::optional<json::Value> gemini_content_from_message(const ChatMessage& message);
// One part, or nothing for an artifact-sourced block.
std::optional<json::Value> gemini_part_from_block(const ContentBlock& block);
// One function declaration per tool, in order.
json::Array gemini_function_declarations(const std::vector<ToolSpec>& tools);

// The HTTP side of the adapter. Both operations consume their arguments; `on_delta` is
// borrowed until the task finishes. Failures are GatewayError::Provider with the transport texts.
class GeminiTransport {
 public:
  virtual ~GeminiTransport() = default;
  virtual async::Task<std::expected<GeminiRawResponse, GatewayError>> generate(std::string model, json::Value body) = 0;
  virtual async::Task<std::expected<GeminiRawResponse, GatewayError>> stream_generate(
      std::string model, json::Value body, const DeltaCallback& on_delta) = 0;
};

// POSTs to "{base}/models/{model}:generateContent" or ":streamGenerateContent?alt=sse" (base
// without its trailing slashes, model percent-encoded as one segment) with "x-goog-api-key"
// and "content-type". The key never goes into the URL. Owns one HTTP client; holds no
// changing state; calls may overlap on the one scheduler thread.
class GeminiHttpTransport final : public GeminiTransport {
 public:
  // `base_url`, `client_options` and `max_answer_bytes` (transport.hpp) differ from the defaults
  // only in tests.
  GeminiHttpTransport(std::string api_key, std::string base_url = std::string(kGeminiBaseUrl),
                      http::ClientOptions client_options = {}, std::size_t max_answer_bytes = kMaxAnswerBytes);

  async::Task<std::expected<GeminiRawResponse, GatewayError>> generate(std::string model, json::Value body) override;
  async::Task<std::expected<GeminiRawResponse, GatewayError>> stream_generate(
      std::string model, json::Value body, const DeltaCallback& on_delta) override;

  // The request either operation sends (exposed for tests of the address and headers).
  http::Request build_request(std::string_view model, const json::Value& body, bool stream) const;

 private:
  std::string api_key_;
  std::string base_url_;
  std::size_t max_answer_bytes_;
  http::Client client_;
};

// The ProviderAdapter for Provider::Google. Owns its transport; never changed after
// construction; overlapping calls allowed.
class GeminiAdapter final : public ProviderAdapter {
 public:
  // `transport` must not be null.
  GeminiAdapter(std::string default_model, std::unique_ptr<GeminiTransport> transport);

  Provider provider() const override { return Provider::Google; }
  const std::string& default_model() const noexcept { return default_model_; }

  async::Task<ChatResult> complete(ChatRequest request) override;
  // Each payload's text goes to `on_delta` as it arrives.
  async::Task<ChatResult> stream(ChatRequest request, const DeltaCallback& on_delta) override;

 private:
  std::string default_model_;
  std::unique_ptr<GeminiTransport> transport_;
};

// Reads GEMINI_API_KEY, else GOOGLE_API_KEY (a variable counts when set and valid UTF-8, an
// empty value included); neither: "GEMINI_API_KEY (or GOOGLE_API_KEY) is not set".
std::expected<std::unique_ptr<GeminiAdapter>, GatewayError> gemini_adapter_from_env();
// The key that gemini_adapter_from_env would use, if any.
std::optional<std::string> gemini_api_key_from_env();

// What one streamed answer accumulates. The text and each call (its name and written arguments)
// count towards the bound (StreamKeep).
struct GeminiStreamState : StreamKeep {
  std::string text;
  std::vector<GeminiFunctionCall> function_calls;
  std::optional<std::string> finish_reason;
  std::optional<GeminiUsageMetadata> usage;
};

// Folds one event payload into `state`; returns the payload's text (its text parts joined)
// when not empty. Payloads that are not JSON objects change nothing. A payload with an "error"
// object (the provider gave up mid-stream) sets `state.error` to "{status}: {message}", either
// left out with its ": " when missing or not a string ("error" when both are).
std::optional<std::string> gemini_stream_chunk(GeminiStreamState& state, std::string_view payload);

// The raw answer assembled from `state`: one candidate whose parts are the text (when not
// empty) then each call, with the last finish reason and usage.
GeminiRawResponse gemini_stream_finish(GeminiStreamState state);

// Maps the raw answer (first candidate only) to the ChatResponse. Cannot fail.
ChatResponse gemini_response_to_chat(Provider provider, std::string model, GeminiRawResponse raw);

}  // namespace brenvik::gateway
