#pragma once
// The model-call interfaces (ModelClient, ProviderAdapter, MediaResolver) and LlmGateway, the
// one ModelClient, which hands each request to the adapter registered for its provider.
#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "brenvik/async/task.hpp"
#include "brenvik/gateway/chat.hpp"
#include "brenvik/gateway/provider.hpp"

namespace brenvik::gateway {

// Called with each new piece of answer text while a streamed answer arrives. Borrowed: the
// caller keeps it alive until the returned task has finished.
using DeltaCallback = std::function<void(std::string_view)>;

// What an agent calls to reach a model. Both operations take the request by value (the call
// consumes it) and finish with the whole answer or a GatewayError. Calls may overlap.
class ModelClient {
 public:
  virtual ~ModelClient() = default;
  virtual async::Task<ChatResult> complete(ChatRequest request) = 0;
  // As complete, calling `on_delta` with each piece of text in arrival order; the final
  // answer's content holds the full text.
  virtual async::Task<ChatResult> stream(ChatRequest request, const DeltaCallback& on_delta) = 0;
};

// One provider's translation and transport. `provider()` is its registration key. Adapters
// must tolerate overlapping calls.
class ProviderAdapter {
 public:
  virtual ~ProviderAdapter() = default;
  virtual Provider provider() const = 0;
  virtual async::Task<ChatResult> complete(ChatRequest request) = 0;
  virtual async::Task<ChatResult> stream(ChatRequest request, const DeltaCallback& on_delta) = 0;
};

// Turns one media source into another (for example an artifact reference into inline data).
// `source` is borrowed until the returned task finishes. The engine installs none itself.
class MediaResolver {
 public:
  virtual ~MediaResolver() = default;
  virtual async::Task<std::expected<MediaSource, GatewayError>> resolve(const MediaSource& source) = 0;
};

// Resolved inline (Base64) media longer than this many bytes of Base64 text is refused.
inline constexpr std::size_t kInlineMediaCap = 6291456;

// Rewrites the media sources of `request`'s blocks through `resolver`, one block at a time in
// message and block order (text blocks skipped). Stops at the first resolver error (passed on
// unchanged) or at a resolved Base64 source over kInlineMediaCap (MediaResolution error).
// `request` and `resolver` are borrowed until the task finishes.
async::Task<std::expected<void, GatewayError>> resolve_media(ChatRequest& request, MediaResolver& resolver);

// The gateway: at most one owned adapter per provider and an optional shared media resolver.
// Registration needs exclusive access; afterwards calls only read it and may overlap. Share
// it (std::shared_ptr) as the agents' ModelClient.
class LlmGateway final : public ModelClient {
 public:
  LlmGateway() = default;
  explicit LlmGateway(std::shared_ptr<MediaResolver> media_resolver) : media_resolver_(std::move(media_resolver)) {}

  // Takes ownership of `adapter` and stores it under its provider(); an adapter registered
  // earlier for the same provider is destroyed at once. A null adapter is ignored.
  void register_adapter(std::unique_ptr<ProviderAdapter> adapter);

  // Media pass (when a resolver is installed), then the adapter of request.provider, whose
  // result is returned unchanged; NoAdapter when none is registered.
  async::Task<ChatResult> complete(ChatRequest request) override;
  // As complete; `on_delta` goes to the adapter untouched.
  async::Task<ChatResult> stream(ChatRequest request, const DeltaCallback& on_delta) override;

 private:
  std::array<std::unique_ptr<ProviderAdapter>, kProviderCount> adapters_;
  std::shared_ptr<MediaResolver> media_resolver_;
};

// An empty gateway (no adapters, no media resolver), shared.
inline std::shared_ptr<LlmGateway> gateway_new() { return std::make_shared<LlmGateway>(); }
inline void gateway_register(LlmGateway& gateway, std::unique_ptr<ProviderAdapter> adapter) {
  gateway.register_adapter(std::move(adapter));
}

}  // namespace brenvik::gateway
