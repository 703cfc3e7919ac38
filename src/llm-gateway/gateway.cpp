// LlmGateway dispatch and the media pass.
#include "brenvik/gateway/gateway.hpp"

#include <string>

namespace brenvik::gateway {

// Replaces every media source with what the resolver returns. It stops at the first failure, and
// blocks already resolved stay replaced.
async::Task<std::expected<void, GatewayError>> resolve_media(ChatRequest& request, MediaResolver& resolver) {
  for (ChatMessage& message : request.messages) {
    if (!message.blocks) continue;
    for (ContentBlock& block : *message.blocks) {
      MediaSource* source = block.source();
      if (source == nullptr) continue;  // text block
      // One block at a time: each resolve is awaited before the next starts.
      std::expected<MediaSource, GatewayError> resolved = co_await resolver.resolve(*source);
      if (!resolved) co_return std::unexpected(std::move(resolved.error()));
      // Only inline base64 data is checked against the cap. A resolved URL passes whatever it
      // points to.
      if (auto* inline_data = std::get_if<MediaSource::Base64>(&resolved->value);
          inline_data != nullptr && inline_data->data.size() > kInlineMediaCap) {
        co_return std::unexpected(GatewayError::media_resolution(
            "inline media exceeds the " + std::to_string(kInlineMediaCap) +
            "-byte cap; reference it from the artifact store instead"));
      }
      *source = std::move(*resolved);
    }
  }
  co_return std::expected<void, GatewayError>{};
}

void LlmGateway::register_adapter(std::unique_ptr<ProviderAdapter> adapter) {
  // A null adapter is ignored. Otherwise the slot indexed by the adapter's provider holds one
  // adapter per provider.
  if (!adapter) return;
  const Provider p = adapter->provider();
  // The earlier adapter is destroyed here, by the move assignment.
  adapters_[static_cast<std::size_t>(p)] = std::move(adapter);
}

// The media pass runs before the adapter lookup, so media is resolved even for a provider that has
// no adapter.
async::Task<ChatResult> LlmGateway::complete(ChatRequest request) {
  if (media_resolver_) {
    auto pass = co_await resolve_media(request, *media_resolver_);
    if (!pass) co_return std::unexpected(std::move(pass.error()));
  }
  ProviderAdapter* adapter = adapters_[static_cast<std::size_t>(request.provider)].get();
  if (adapter == nullptr) co_return std::unexpected(GatewayError::no_adapter(request.provider));
  // The resolved request is moved into the adapter, which owns it from here on.
  co_return co_await adapter->complete(std::move(request));
}

async::Task<ChatResult> LlmGateway::stream(ChatRequest request, const DeltaCallback& on_delta) {
  if (media_resolver_) {
    auto pass = co_await resolve_media(request, *media_resolver_);
    if (!pass) co_return std::unexpected(std::move(pass.error()));
  }
  ProviderAdapter* adapter = adapters_[static_cast<std::size_t>(request.provider)].get();
  if (adapter == nullptr) co_return std::unexpected(GatewayError::no_adapter(request.provider));
  co_return co_await adapter->stream(std::move(request), on_delta);
}

}  // namespace brenvik::gateway
