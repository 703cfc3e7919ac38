#pragma once
// The provider-neutral chat records that pass between an agent and the gateway, and
// GatewayError, the one error kind of a model call.
//
// Plain values: every record copies deeply (JSON values share immutable payloads, which is
// the same to the reader). They have no wire form of their own; adapters translate them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "brenvik/gateway/provider.hpp"
#include "brenvik/json/value.hpp"

namespace brenvik::gateway {

// Where a media part comes from.
struct MediaSource {
  // A reference into an artifact store outside the engine; no adapter can send one.
  struct Artifact {
    std::string artifact_id;
    std::optional<std::uint32_t> version;
    std::string media_type;
    friend bool operator==(const Artifact&, const Artifact&) = default;
  };
  struct Url {
    std::string url;
    std::optional<std::string> media_type;
    friend bool operator==(const Url&, const Url&) = default;
  };
  // `data` is the Base64 text itself; the gateway never decodes it.
  struct Base64 {
    std::string media_type;
    std::string data;
    friend bool operator==(const Base64&, const Base64&) = default;
  };

  std::variant<Artifact, Url, Base64> value;

  friend bool operator==(const MediaSource&, const MediaSource&) = default;
};

// One part of a message: text, or a media part with its source.
struct ContentBlock {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Image {
    MediaSource source;
    friend bool operator==(const Image&, const Image&) = default;
  };
  struct Audio {
    MediaSource source;
    friend bool operator==(const Audio&, const Audio&) = default;
  };
  struct File {
    MediaSource source;
    friend bool operator==(const File&, const File&) = default;
  };

  std::variant<Text, Image, Audio, File> value;

  // The source of a media block; nullptr for a text block.
  const MediaSource* source() const noexcept;
  MediaSource* source() noexcept;

  friend bool operator==(const ContentBlock&, const ContentBlock&) = default;
};

// A call the model asks for. `arguments` is the parsed JSON arguments (an object in practice).
struct ToolCall {
  std::string id;
  std::string name;
  json::Value arguments;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// A tool offered to the model; `parameters` is the JSON Schema of its arguments object.
struct ToolSpec {
  std::string name;
  std::optional<std::string> description;
  json::Value parameters;
  friend bool operator==(const ToolSpec&, const ToolSpec&) = default;
};

// Asks for a JSON answer following `schema`, announced to the provider under `name`.
struct StructuredOutputSpec {
  std::string name;
  json::Value schema;
  bool strict = false;
  friend bool operator==(const StructuredOutputSpec&, const StructuredOutputSpec&) = default;
};

// One message. `role` is "system", "user", "assistant" or "tool" as plain text.
struct ChatMessage {
  std::string role;
  std::string content;                              // may be empty (tool-calling turns)
  std::optional<std::vector<ToolCall>> tool_calls;  // assistant messages
  std::optional<std::string> tool_call_id;          // "tool" messages: the call answered
  std::optional<std::string> name;                  // "tool" messages: the tool's name
  std::optional<std::vector<ContentBlock>> blocks;  // further text and media parts
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// One model call. The gateway dispatches on `provider` alone. An empty `model` asks for the
// adapter's default. An empty `tools` list offers no tools, the same as an absent one.
struct ChatRequest {
  Provider provider = Provider::Mock;
  std::string model;
  std::vector<ChatMessage> messages;  // oldest first
  std::optional<std::string> system;
  std::optional<std::vector<ToolSpec>> tools;
  std::optional<double> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<StructuredOutputSpec> structured_output;
  std::optional<std::string> run_id;  // carried for hooks; no adapter reads it
  friend bool operator==(const ChatRequest&, const ChatRequest&) = default;
};

// Token counts of one call (also summed by the agent into its result record).
struct Usage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
  std::optional<std::uint32_t> cache_read_tokens;
  std::optional<std::uint32_t> cache_write_tokens;
  friend bool operator==(const Usage&, const Usage&) = default;
};

// {"promptTokens":..,"completionTokens":..[,"cacheReadTokens":..][,"cacheWriteTokens":..]},
// appended to `out`; absent cache counts are left out.
void write_usage(std::string& out, const Usage& usage);

// The provider-neutral answer. Adapters leave `tool_calls` absent rather than empty.
struct ChatResponse {
  std::string content;  // "" when the model gave no text
  std::string model;    // the model id the adapter used
  std::optional<std::vector<ToolCall>> tool_calls;
  std::optional<std::string> finish_reason;
  std::optional<std::vector<ContentBlock>> media;
  Usage usage;
  Provider provider = Provider::Mock;
  friend bool operator==(const ChatResponse&, const ChatResponse&) = default;
};

// The error of a model call (and of every agent hook). display() is the message the agent
// reports. NoAdapter carries the provider that had no adapter; the six others a message.
struct GatewayError {
  enum class Kind : std::uint8_t {
    NoAdapter,         // "no adapter registered for provider '{Debug name}'"
    Provider,          // "provider error: {}"
    PiiPolicy,         // "blocked by PII policy: {}"
    StructuredOutput,  // "structured output did not match the schema: {}"
    MediaResolution,   // "media resolution failed: {}"
    SecretsPolicy,     // "blocked by secrets policy: {}"
    ReplayJournal,     // "replay journal has no recorded response for this request: {}"
  };

  Kind kind = Kind::Provider;
  gateway::Provider missing_provider = gateway::Provider::Mock;  // NoAdapter only
  std::string message;                                           // every other kind

  static GatewayError no_adapter(gateway::Provider p) { return {Kind::NoAdapter, p, {}}; }
  static GatewayError provider(std::string m) { return {Kind::Provider, {}, std::move(m)}; }
  static GatewayError pii_policy(std::string m) { return {Kind::PiiPolicy, {}, std::move(m)}; }
  static GatewayError structured_output(std::string m) { return {Kind::StructuredOutput, {}, std::move(m)}; }
  static GatewayError media_resolution(std::string m) { return {Kind::MediaResolution, {}, std::move(m)}; }
  static GatewayError secrets_policy(std::string m) { return {Kind::SecretsPolicy, {}, std::move(m)}; }
  static GatewayError replay_journal(std::string m) { return {Kind::ReplayJournal, {}, std::move(m)}; }

  // The display text, e.g. "provider error: mock adapter has no responses".
  std::string display() const;

  friend bool operator==(const GatewayError&, const GatewayError&) = default;
};

// What a model call finishes with.
using ChatResult = std::expected<ChatResponse, GatewayError>;

}  // namespace brenvik::gateway
