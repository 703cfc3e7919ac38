#pragma once
// The adapter for Anthropic's messages protocol, and the pure pieces it is made of: the
// request body, its JSON form, the stream accumulator and the answer mapping.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/async/task.hpp"
#include "brenvik/gateway/anthropic_records.hpp"
#include "brenvik/gateway/chat.hpp"
#include "brenvik/gateway/gateway.hpp"
#include "brenvik/gateway/provider.hpp"
#include "brenvik/gateway/transport.hpp"
#include "brenvik/http/client.hpp"
#include "brenvik/json/value.hpp"

namespace brenvik::gateway {

inline constexpr std::string_view kAnthropicApiKeyVar = "ANTHROPIC_API_KEY";
inline constexpr std::string_view kAnthropicDefaultModel = "claude-opus-4-8";
inline constexpr std::uint32_t kAnthropicDefaultMaxTokens = 16000;
inline constexpr std::string_view kAnthropicBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kAnthropicVersion = "2023-06-01";
inline constexpr std::string_view kAnthropicStructuredToolDescription =
    "Return the final result by calling this tool with arguments matching its schema.";

enum class AnthropicRole : std::uint8_t { User, Assistant };

// One message of the body; `content` is a JSON string or an array of block objects.
struct AnthropicMessage {
  AnthropicRole role = AnthropicRole::User;
  json::Value content;
};

struct AnthropicSystemBlock {
  std::string text;
  bool cache_breakpoint = true;
};

struct AnthropicTool {
  std::string name;
  std::optional<std::string> description;
  json::Value input_schema;
  bool cache_breakpoint = false;
};

// The body of one call, built fresh for each call. `system` holds at most one block;
// `tools` is never an empty list; `tool_choice` is set only for structured output.
struct AnthropicRequest {
  std::string model;
  std::uint32_t max_tokens = kAnthropicDefaultMaxTokens;
  std::vector<AnthropicMessage> messages;
  std::optional<std::vector<AnthropicSystemBlock>> system;
  std::optional<std::vector<AnthropicTool>> tools;
  std::optional<json::Value> tool_choice;
};

// Translates `request` (borrowed, unchanged) into the body. Cannot fail: what has no
// translation (artifact sources, audio blocks) is left out.
AnthropicRequest anthropic_request_body(std::string_view default_model, const ChatRequest& request);

// The body as the generic JSON object that is sent (keys in byte order at every depth).
json::Value anthropic_body_to_json(const AnthropicRequest& body);

// The HTTP side of the adapter. Both operations consume the body; `on_delta` is borrowed until
// the task finishes. Failures are GatewayError::Provider with the transport texts.
class AnthropicTransport {
 public:
  virtual ~AnthropicTransport() = default;
  virtual async::Task<std::expected<AnthropicRawResponse, GatewayError>> generate(AnthropicRequest body) = 0;
  virtual async::Task<std::expected<AnthropicRawResponse, GatewayError>> stream_generate(
      AnthropicRequest body, const DeltaCallback& on_delta) = 0;
};

// POSTs to `base_url` + "/v1/messages" (the base used unchanged) with "x-api-key",
// "anthropic-version" and "content-type". Owns one HTTP client. Holds no changing state;
// calls may overlap on the one scheduler thread.
class AnthropicHttpTransport final : public AnthropicTransport {
 public:
  // `base_url` is the production address unless a test aims the transport at a loopback
  // server; `client_options` and `max_answer_bytes` (transport.hpp) likewise only serve tests.
  AnthropicHttpTransport(std::string api_key, std::string base_url = std::string(kAnthropicBaseUrl),
                         http::ClientOptions client_options = {}, std::size_t max_answer_bytes = kMaxAnswerBytes);

  async::Task<std::expected<AnthropicRawResponse, GatewayError>> generate(AnthropicRequest body) override;
  async::Task<std::expected<AnthropicRawResponse, GatewayError>> stream_generate(
      AnthropicRequest body, const DeltaCallback& on_delta) override;

 private:
  http::Request build_request(const AnthropicRequest& body, bool stream) const;

  std::string api_key_;
  std::string base_url_;
  std::size_t max_answer_bytes_;
  http::Client client_;
};

// The ProviderAdapter for Provider::Anthropic. Owns its transport; never changed after
// construction; overlapping calls allowed.
class AnthropicAdapter final : public ProviderAdapter {
 public:
  // `transport` must not be null.
  AnthropicAdapter(std::string default_model, std::unique_ptr<AnthropicTransport> transport);

  Provider provider() const override { return Provider::Anthropic; }
  const std::string& default_model() const noexcept { return default_model_; }

  async::Task<ChatResult> complete(ChatRequest request) override;
  // Each text delta goes to `on_delta` as it arrives.
  async::Task<ChatResult> stream(ChatRequest request, const DeltaCallback& on_delta) override;

 private:
  std::string default_model_;
  std::unique_ptr<AnthropicTransport> transport_;
};

// Reads ANTHROPIC_API_KEY (unset or not valid UTF-8: "ANTHROPIC_API_KEY is not set"; an
// empty value builds) and builds the adapter with the fixed base address.
std::expected<std::unique_ptr<AnthropicAdapter>, GatewayError> anthropic_adapter_from_env();

// Content-block indexes at or beyond this bound are ignored: the index is provider input and
// must not decide how much we allocate.
inline constexpr std::uint64_t kMaxAnthropicBlockIndex = 1024;

// What one streamed answer accumulates. Blocks are kept sparse by index; an index named by
// any start or delta event has an entry (empty type until a start names one). Texts, fragments,
// ids, names and types count towards the bound (StreamKeep).
struct AnthropicStreamState : StreamKeep {
  struct Entry {
    AnthropicContentBlock block;
    std::string tool_input;  // the "partial_json" fragments, concatenated
  };
  std::map<std::uint64_t, Entry> blocks;
  std::optional<std::string> stop_reason;
  AnthropicUsage usage;
};

// Folds the data text of one event into `state`; returns the text piece to pass on, if any.
// An "error" event sets `state.error` to "{type}: {message}" (the provider gave up mid-stream).
std::optional<std::string> anthropic_stream_event(AnthropicStreamState& state, std::string_view data);

// The raw answer assembled from `state`: entries in index order; tool_use inputs parsed from
// their fragments (empty or invalid giving {}).
AnthropicRawResponse anthropic_stream_finish(AnthropicStreamState state);

// Maps the raw answer to the ChatResponse. Cannot fail. Both cache counts are always set.
ChatResponse anthropic_response_to_chat(Provider provider, std::string model, AnthropicRawResponse raw);

}  // namespace brenvik::gateway
