#pragma once
// The vocabulary of model providers and capability tiers, the resolved-model record, and
// their JSON forms. Plain values and pure functions: callable from any thread.
// For record fields holding a Provider or ModelTier, include provider_json.hpp.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/json/reader.hpp"
#include "brenvik/json/value.hpp"

namespace brenvik::gateway {

// The ten model providers. The value order is fixed: unknown-name messages list the names
// in it and tables index by it.
enum class Provider : std::uint8_t {
  Openai,
  Anthropic,
  Mistral,
  Ollama,
  Google,
  Minimax,
  Openrouter,
  Huggingface,
  Lmstudio,
  Mock,
};
inline constexpr std::size_t kProviderCount = 10;

// The capability a caller asks for.
enum class ModelTier : std::uint8_t { Frontier, Balanced, Fast, Creative };
inline constexpr std::size_t kModelTierCount = 4;

// A resolved model. `recommended` is true only when the registry chose both provider and
// model from its own table.
struct ModelChoice {
  Provider provider = Provider::Mock;
  std::string model;
  bool recommended = false;

  friend bool operator==(const ModelChoice&, const ModelChoice&) = default;
};

// All providers / tiers in value order.
std::span<const Provider> all_providers() noexcept;
std::span<const ModelTier> all_model_tiers() noexcept;

// "openai", ..., "mock": the name in every JSON text and argument.
std::string_view provider_wire_name(Provider p) noexcept;
// "Openai", ..., "Mock": the capitalised variant name, used only in messages for humans.
std::string_view provider_debug_name(Provider p) noexcept;
// "frontier", "balanced", "fast", "creative".
std::string_view model_tier_wire_name(ModelTier t) noexcept;
// The wire names in value order (for "expected one of ..." texts).
std::span<const std::string_view> provider_wire_names() noexcept;
std::span<const std::string_view> model_tier_wire_names() noexcept;

// Exact, case-sensitive, untrimmed match against the wire names. An unknown name fails with
// "unknown variant `{name}`, expected one of `openai`, ..., `mock`" (no position).
std::expected<Provider, json::JsonError> provider_from_name(std::string_view name);
std::expected<ModelTier, json::JsonError> model_tier_from_name(std::string_view name);

// The same over a generic JSON value: a string holding a wire name, or a one-key object
// whose value is null ({"google": null}). Other kinds fail with the reader's
// "invalid type: {}, expected {}" text (no position).
std::expected<Provider, json::JsonError> provider_from_json_value(const json::Value& v);
std::expected<ModelTier, json::JsonError> model_tier_from_json_value(const json::Value& v);

// Reads a whole JSON text as one provider (string or one-key object form). Errors carry
// the reader's text and its " at line {} column {}" position.
std::expected<Provider, json::JsonError> read_provider(std::string_view text);
// Reads a whole JSON text as an array of providers, order and repeats kept; "[]" is an
// empty list. A non-array fails with the expectation "a sequence".
std::expected<std::vector<Provider>, json::JsonError> read_provider_list(std::string_view text);

// Writers append compact JSON to a buffer the caller owns.
void write_provider(std::string& out, Provider p);
void write_provider_list(std::string& out, std::span<const Provider> providers);
json::Value provider_to_json_value(Provider p);
// {"provider":..., "model":..., "recommended":...}, always in that order.
void write_model_choice(std::string& out, const ModelChoice& choice);
// One object member `"key":"tier"`, preceded by "," unless `first`.
void write_model_tier_field(std::string& out, bool first, std::string_view key, ModelTier tier);

}  // namespace brenvik::gateway
