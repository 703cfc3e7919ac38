// The chat-completions adapter: its constructors and its two calls.
#include "brenvik/gateway/openai_compatible.hpp"

#include <string>
#include <utility>

namespace brenvik::gateway {
namespace {

// The model the body names, reported as the answer's model.
std::string sent_model(const json::Value& body) {
  // The body already holds the model chosen by openai_choose_model, so this is what was sent
  // rather than what was asked. A request for "claude-x" reports the adapter's default model.
  // openai_request_body always sets "model", so the empty result does not arise for its bodies.
  const json::Value* m = body.find("model");
  return m && m->is_string() ? std::string(m->as_string()) : std::string();
}

// An explicit model wins over the per-provider default. The transport takes the base URL and the
// key, which is nullopt for the local servers.
std::unique_ptr<OpenAiCompatibleAdapter> make(Provider provider, std::string_view base_url,
                                              std::optional<std::string> api_key, std::string_view default_model,
                                              std::optional<std::string> model) {
  auto transport = std::make_unique<OpenAiCompatibleHttpTransport>(std::string(base_url), std::move(api_key));
  return std::make_unique<OpenAiCompatibleAdapter>(provider, model ? std::move(*model) : std::string(default_model),
                                                   std::move(transport));
}

}  // namespace

// The adapter owns its transport. default_model_ is the fallback that openai_choose_model uses for
// empty or foreign model names.
OpenAiCompatibleAdapter::OpenAiCompatibleAdapter(Provider provider, std::string default_model,
                                                 std::unique_ptr<OpenAiCompatibleTransport> transport)
    : default_model_(std::move(default_model)), transport_(std::move(transport)), provider_(provider) {}

// The model is read out of the body before the body moves into the transport, because the answer
// is labelled with it afterwards.
async::Task<ChatResult> OpenAiCompatibleAdapter::complete(ChatRequest request) {
  json::Value body = openai_request_body(request, default_model_);
  std::string model = sent_model(body);
  request = ChatRequest{};  // no longer needed: free its messages before waiting on the network
  // A failed call passes the transport's error through unchanged.
  auto answer = co_await transport_->generate(std::move(body));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return openai_response_to_chat(provider_, std::move(model), *answer);
}

// Besides "stream": true, stream_options.include_usage asks the server to report token usage in
// the stream. openai_stream_chunk keeps usage from any chunk that carries it.
async::Task<ChatResult> OpenAiCompatibleAdapter::stream(ChatRequest request, const DeltaCallback& on_delta) {
  json::Value body = openai_request_body(request, default_model_);
  body.set("stream", json::Value(true));
  json::Object options;
  options.emplace("include_usage", json::Value(true));
  body.set("stream_options", json::Value(std::move(options)));
  std::string model = sent_model(body);
  // Cleared for the same reason as in complete: the messages are no longer needed once the body is
  // built.
  request = ChatRequest{};
  auto answer = co_await transport_->stream_generate(std::move(body), on_delta);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return openai_response_to_chat(provider_, std::move(model), *answer);
}

// The hosted providers take a key. Each default model here applies only when neither the request
// nor `model` names one; "gpt-4o-mini" for OpenAI differs from the registry's frontier entry.
std::unique_ptr<OpenAiCompatibleAdapter> openai_adapter_new(std::string api_key, std::optional<std::string> model) {
  return make(Provider::Openai, kOpenAiBaseUrl, std::move(api_key), "gpt-4o-mini", std::move(model));
}
std::unique_ptr<OpenAiCompatibleAdapter> mistral_adapter_new(std::string api_key, std::optional<std::string> model) {
  return make(Provider::Mistral, kMistralBaseUrl, std::move(api_key), "mistral-small-latest", std::move(model));
}
std::unique_ptr<OpenAiCompatibleAdapter> minimax_adapter_new(std::string api_key, std::optional<std::string> model) {
  return make(Provider::Minimax, kMinimaxBaseUrl, std::move(api_key), "MiniMax-Text-01", std::move(model));
}
std::unique_ptr<OpenAiCompatibleAdapter> openrouter_adapter_new(std::string api_key, std::optional<std::string> model) {
  return make(Provider::Openrouter, kOpenRouterBaseUrl, std::move(api_key), "openai/gpt-4o-mini", std::move(model));
}
std::unique_ptr<OpenAiCompatibleAdapter> huggingface_adapter_new(std::string api_key, std::optional<std::string> model) {
  return make(Provider::Huggingface, kHuggingFaceBaseUrl, std::move(api_key), "meta-llama/Llama-3.3-70B-Instruct",
              std::move(model));
}
// Local servers get no key. The view of *base_url is copied into a string inside make, before
// `base_url` goes away.
std::unique_ptr<OpenAiCompatibleAdapter> ollama_adapter_new(std::optional<std::string> model,
                                                            std::optional<std::string> base_url) {
  return make(Provider::Ollama, base_url ? std::string_view(*base_url) : kOllamaBaseUrl, std::nullopt, "mistral",
              std::move(model));
}
std::unique_ptr<OpenAiCompatibleAdapter> lmstudio_adapter_new(std::optional<std::string> model,
                                                              std::optional<std::string> base_url) {
  return make(Provider::Lmstudio, base_url ? std::string_view(*base_url) : kLmStudioBaseUrl, std::nullopt,
              "local-model", std::move(model));
}

}  // namespace brenvik::gateway
