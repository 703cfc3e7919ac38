// The Gemini adapter: construction from the environment and its two calls.
#include <cstdlib>
#include <string>
#include <utility>

#include "brenvik/gateway/gemini.hpp"
#include "brenvik/text/unicode.hpp"

namespace brenvik::gateway {
namespace {

// The variable's value when it is set and valid UTF-8 (an empty value counts).
std::optional<std::string> read_key(std::string_view name) {
  // `getenv` returns a pointer into the environment, so the value is copied before it is returned.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

GeminiAdapter::GeminiAdapter(std::string default_model, std::unique_ptr<GeminiTransport> transport)
    : default_model_(std::move(default_model)), transport_(std::move(transport)) {}

async::Task<ChatResult> GeminiAdapter::complete(ChatRequest request) {
  // The model is chosen and the body built while the request is still intact, and only then is the
  // request cleared.
  std::string model = gemini_choose_model(request.model, default_model_);
  json::Value body = gemini_request_body(request);
  Provider provider = request.provider;
  request = ChatRequest{};  // free the conversation before waiting on the network
  auto raw = co_await transport_->generate(model, std::move(body));
  if (!raw) co_return std::unexpected(std::move(raw.error()));
  co_return gemini_response_to_chat(provider, std::move(model), std::move(*raw));
}

// Works like complete, but the deltas go to `on_delta`. Because it is taken by reference into a
// coroutine, the callback must outlive the returned task.
async::Task<ChatResult> GeminiAdapter::stream(ChatRequest request, const DeltaCallback& on_delta) {
  std::string model = gemini_choose_model(request.model, default_model_);
  json::Value body = gemini_request_body(request);
  Provider provider = request.provider;
  request = ChatRequest{};
  auto raw = co_await transport_->stream_generate(model, std::move(body), on_delta);
  if (!raw) co_return std::unexpected(std::move(raw.error()));
  co_return gemini_response_to_chat(provider, std::move(model), std::move(*raw));
}

// The second variable is read only when the first is unset or not valid UTF-8. An empty first
// value is still kept and wins over a set second one.
std::optional<std::string> gemini_api_key_from_env() {
  std::optional<std::string> key = read_key(kGeminiApiKeyVar);
  if (!key) key = read_key(kGoogleApiKeyVar);
  return key;
}

std::expected<std::unique_ptr<GeminiAdapter>, GatewayError> gemini_adapter_from_env() {
  std::optional<std::string> key = gemini_api_key_from_env();
  // Both "unset" and "not valid UTF-8" end up here with the same message.
  if (!key) return std::unexpected(GatewayError::provider("GEMINI_API_KEY (or GOOGLE_API_KEY) is not set"));
  auto transport = std::make_unique<GeminiHttpTransport>(std::move(*key));
  return std::make_unique<GeminiAdapter>(std::string(kGeminiDefaultModel), std::move(transport));
}

}  // namespace brenvik::gateway
