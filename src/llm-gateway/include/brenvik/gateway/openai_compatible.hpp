#pragma once
// The adapter for every provider that speaks the chat-completions protocol (openai, mistral,
// minimax, openrouter, huggingface, ollama, lmstudio), and the pure pieces it is made of:
// the request body, the content parts, the stream accumulator and the answer mapping.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brenvik/async/task.hpp"
#include "brenvik/gateway/chat.hpp"
#include "brenvik/gateway/gateway.hpp"
#include "brenvik/gateway/provider.hpp"
#include "brenvik/gateway/transport.hpp"
#include "brenvik/http/client.hpp"
#include "brenvik/json/value.hpp"

namespace brenvik::gateway {

// The HTTP side of the adapter. Both operations consume the body; `on_delta` is borrowed until
// the task finishes. Failures are GatewayError::Provider with the transport texts ("openai-
// compatible request failed: {}", "... returned {}: {}", ...). A streamed answer completes with
// the value rebuilt from the stream, in the shape of a whole answer.
class OpenAiCompatibleTransport {
 public:
  virtual ~OpenAiCompatibleTransport() = default;
  virtual async::Task<std::expected<json::Value, GatewayError>> generate(json::Value body) = 0;
  virtual async::Task<std::expected<json::Value, GatewayError>> stream_generate(json::Value body,
                                                                               const DeltaCallback& on_delta) = 0;
};

// POSTs the compact body to `base_url` (every trailing "/" removed) + "/chat/completions" with
// "content-type: application/json" and, for a non-empty key, "authorization: Bearer {key}".
// Owns one HTTP client; holds no changing state; calls may overlap on the scheduler thread.
class OpenAiCompatibleHttpTransport final : public OpenAiCompatibleTransport {
 public:
  // `client_options` only serves tests (a test root set), and so does a `max_answer_bytes`
  // other than the default (transport.hpp).
  OpenAiCompatibleHttpTransport(std::string base_url, std::optional<std::string> api_key,
                                http::ClientOptions client_options = {},
                                std::size_t max_answer_bytes = kMaxAnswerBytes);

  async::Task<std::expected<json::Value, GatewayError>> generate(json::Value body) override;
  async::Task<std::expected<json::Value, GatewayError>> stream_generate(json::Value body,
                                                                       const DeltaCallback& on_delta) override;

  const std::string& endpoint() const noexcept { return endpoint_; }

 private:
  http::Request build_request(const json::Value& body) const;

  std::string endpoint_;
  std::optional<std::string> api_key_;
  std::size_t max_answer_bytes_;
  http::Client client_;
};

// One provider's chat-completions adapter. Owns its transport (and through it one HTTP
// client). Never changed after construction; overlapping calls are allowed as far as the
// transport allows them (the HTTP transport runs each call on the awaiting scheduler).
class OpenAiCompatibleAdapter final : public ProviderAdapter {
 public:
  // `transport` must not be null. Tests inject a transport aimed at a loopback server here.
  OpenAiCompatibleAdapter(Provider provider, std::string default_model,
                          std::unique_ptr<OpenAiCompatibleTransport> transport);

  Provider provider() const override { return provider_; }
  const std::string& default_model() const noexcept { return default_model_; }

  // Builds the body, posts it, maps the answer. Only transport failures are errors.
  async::Task<ChatResult> complete(ChatRequest request) override;
  // As complete with "stream": true and usage requested; each content piece goes to
  // `on_delta` as it arrives (tool-call argument pieces never do).
  async::Task<ChatResult> stream(ChatRequest request, const DeltaCallback& on_delta) override;

 private:
  std::string default_model_;
  std::unique_ptr<OpenAiCompatibleTransport> transport_;
  Provider provider_;
};

// The seven constructors. Each builds the HTTP client, the transport and the adapter; none
// reads the environment, checks its arguments or fails. An empty key sends no
// "authorization" header. `model` replaces the default model when given. The local servers
// take an optional base address (default plain HTTP to the local machine, under "/v1").
std::unique_ptr<OpenAiCompatibleAdapter> openai_adapter_new(std::string api_key, std::optional<std::string> model = {});
std::unique_ptr<OpenAiCompatibleAdapter> mistral_adapter_new(std::string api_key, std::optional<std::string> model = {});
std::unique_ptr<OpenAiCompatibleAdapter> minimax_adapter_new(std::string api_key, std::optional<std::string> model = {});
std::unique_ptr<OpenAiCompatibleAdapter> openrouter_adapter_new(std::string api_key, std::optional<std::string> model = {});
std::unique_ptr<OpenAiCompatibleAdapter> huggingface_adapter_new(std::string api_key, std::optional<std::string> model = {});
std::unique_ptr<OpenAiCompatibleAdapter> ollama_adapter_new(std::optional<std::string> model = {},
                                                            std::optional<std::string> base_url = {});
std::unique_ptr<OpenAiCompatibleAdapter> lmstudio_adapter_new(std::optional<std::string> model = {},
                                                              std::optional<std::string> base_url = {});

// The fixed base addresses (no trailing "/chat/completions").
inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com/v1";
inline constexpr std::string_view kMistralBaseUrl = "https://api.mistral.ai/v1";
inline constexpr std::string_view kMinimaxBaseUrl = "https://api.minimax.io/v1";
inline constexpr std::string_view kOpenRouterBaseUrl = "https://openrouter.ai/api/v1";
inline constexpr std::string_view kHuggingFaceBaseUrl = "https://router.huggingface.co/v1";
inline constexpr std::string_view kOllamaBaseUrl = "http://127.0.0.1:11434/v1";
inline constexpr std::string_view kLmStudioBaseUrl = "http://127.0.0.1:1234/v1";

// The model sent for `requested`: the default for "", for ids starting "claude-" and for
// "mock", "mock-model", "react-agent"; any id containing "/" goes through unchanged.
std::string openai_choose_model(std::string_view requested, std::string_view default_model);

// The chat-completions body for `request` (borrowed) as a generic JSON object, so its keys
// are written in byte order at every depth. Tool-call arguments become compact JSON text;
// a non-finite temperature is written null. Cannot fail.
json::Value openai_request_body(const ChatRequest& request, std::string_view default_model);

// One content part for `block`, or nothing for artifact sources and audio by URL.
std::optional<json::Value> openai_content_part(const ContentBlock& block);

// Tool-call indexes at or beyond this bound are ignored: the index is provider input and must
// not decide how much we allocate.
inline constexpr std::uint64_t kMaxStreamToolCallIndex = 1024;

// The state of one streamed answer. Tool calls are kept sparse by index, so a skipped index
// costs nothing. The content and each call's id, name and arguments count towards the bound
// (StreamKeep).
struct OpenAiStreamAccumulator : StreamKeep {
  struct PartialToolCall {
    std::string id;
    std::string name;
    std::string arguments;
  };
  std::string content;
  std::map<std::uint64_t, PartialToolCall> tool_calls;
  std::optional<std::string> finish_reason;
  std::optional<json::Value> usage;  // the last non-null "usage" seen
};

// Folds one event payload into `acc`; returns the new content piece, if any. "[DONE]" (with
// white space around it) and payloads that are not JSON change nothing.
std::optional<std::string> openai_stream_chunk(OpenAiStreamAccumulator& acc, std::string_view payload);

// The answer rebuilt from `acc` in the shape of a whole answer: one choice whose message holds
// the content and the tool calls (entries with neither id nor name dropped), the finish
// reason (or null) and the usage when one was seen.
json::Value openai_stream_finish(OpenAiStreamAccumulator acc);

// Maps an answer value to the ChatResponse. A value that does not read as an answer record is
// taken as an answer with no choices and no usage. Cannot fail.
ChatResponse openai_response_to_chat(Provider provider, std::string model, const json::Value& answer);

}  // namespace brenvik::gateway
