// The Anthropic adapter: construction from the environment and its two calls.
#include <cstdlib>
#include <string>
#include <utility>

#include "brenvik/gateway/anthropic.hpp"
#include "brenvik/text/unicode.hpp"

namespace brenvik::gateway {

// The adapter keeps the default model and owns the transport, and both calls below go through that
// transport.
AnthropicAdapter::AnthropicAdapter(std::string default_model, std::unique_ptr<AnthropicTransport> transport)
    : default_model_(std::move(default_model)), transport_(std::move(transport)) {}

// The steps run in a fixed order: build the body, copy the model and provider out of it, clear the
// request, then await the transport. A transport error is passed through unchanged. A success is
// mapped with the model that was actually sent.
async::Task<ChatResult> AnthropicAdapter::complete(ChatRequest request) {
  AnthropicRequest body = anthropic_request_body(default_model_, request);
  std::string model = body.model;  // the answer reports the model that was sent
  Provider provider = request.provider;
  request = ChatRequest{};  // free the conversation before waiting on the network
  auto raw = co_await transport_->generate(std::move(body));
  if (!raw) co_return std::unexpected(std::move(raw.error()));
  co_return anthropic_response_to_chat(provider, std::move(model), std::move(*raw));
}

// Works like complete, but the deltas go to `on_delta`. Because it is taken by reference into a
// coroutine, the callback must outlive the returned task.
async::Task<ChatResult> AnthropicAdapter::stream(ChatRequest request, const DeltaCallback& on_delta) {
  AnthropicRequest body = anthropic_request_body(default_model_, request);
  std::string model = body.model;
  Provider provider = request.provider;
  request = ChatRequest{};
  auto raw = co_await transport_->stream_generate(std::move(body), on_delta);
  if (!raw) co_return std::unexpected(std::move(raw.error()));
  co_return anthropic_response_to_chat(provider, std::move(model), std::move(*raw));
}

// A key that is not valid UTF-8 is treated as if it were unset, and both cases give the same "not
// set" error.
std::expected<std::unique_ptr<AnthropicAdapter>, GatewayError> anthropic_adapter_from_env() {
  const char* key = std::getenv(std::string(kAnthropicApiKeyVar).c_str());
  if (key == nullptr || !text::is_valid_utf8(key)) {
    return std::unexpected(GatewayError::provider("ANTHROPIC_API_KEY is not set"));
  }
  auto transport = std::make_unique<AnthropicHttpTransport>(std::string(key));
  // The request's own model replaces this default only when its name starts with "claude-".
  return std::make_unique<AnthropicAdapter>(std::string(kAnthropicDefaultModel), std::move(transport));
}

}  // namespace brenvik::gateway
