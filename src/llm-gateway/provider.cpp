// Provider and tier names, and the writers of providers, tiers and resolved models.
#include "brenvik/gateway/provider.hpp"

#include <array>

#include "brenvik/json/messages.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik::gateway {
namespace {

// The tables are parallel: position i of kProviders, kProviderWire and kProviderDebug names one
// provider. The *_name functions index them by the enum's numeric value, so each enumerator's
// value must equal its position here. The same holds for kTiers and kTierWire.
constexpr std::array<Provider, kProviderCount> kProviders = {
    Provider::Openai,     Provider::Anthropic,   Provider::Mistral,  Provider::Ollama, Provider::Google,
    Provider::Minimax,    Provider::Openrouter, Provider::Huggingface, Provider::Lmstudio, Provider::Mock,
};
constexpr std::array<std::string_view, kProviderCount> kProviderWire = {
    "openai", "anthropic", "mistral", "ollama", "google", "minimax", "openrouter", "huggingface", "lmstudio", "mock",
};
constexpr std::array<std::string_view, kProviderCount> kProviderDebug = {
    "Openai", "Anthropic", "Mistral", "Ollama", "Google", "Minimax", "Openrouter", "Huggingface", "Lmstudio", "Mock",
};
constexpr std::array<ModelTier, kModelTierCount> kTiers = {
    ModelTier::Frontier, ModelTier::Balanced, ModelTier::Fast, ModelTier::Creative,
};
constexpr std::array<std::string_view, kModelTierCount> kTierWire = {"frontier", "balanced", "fast", "creative"};

}  // namespace

std::span<const Provider> all_providers() noexcept { return kProviders; }
std::span<const ModelTier> all_model_tiers() noexcept { return kTiers; }

// p must be a declared enumerator, since its value is used directly as the table index.
std::string_view provider_wire_name(Provider p) noexcept { return kProviderWire[static_cast<std::size_t>(p)]; }
std::string_view provider_debug_name(Provider p) noexcept { return kProviderDebug[static_cast<std::size_t>(p)]; }
std::string_view model_tier_wire_name(ModelTier t) noexcept { return kTierWire[static_cast<std::size_t>(t)]; }

std::span<const std::string_view> provider_wire_names() noexcept { return kProviderWire; }
std::span<const std::string_view> model_tier_wire_names() noexcept { return kTierWire; }

// A linear, case-sensitive match on wire names: "openai" gives Provider::Openai, while "OpenAI"
// fails. The error message comes from unknown_variant_message over the wire names, with no
// position.
std::expected<Provider, json::JsonError> provider_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kProviderCount; ++i) {
    if (kProviderWire[i] == name) return kProviders[i];
  }
  return std::unexpected(json::JsonError{json::unknown_variant_message(name, kProviderWire), std::nullopt});
}

// Same lookup for tiers: "fast" gives ModelTier::Fast.
std::expected<ModelTier, json::JsonError> model_tier_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kModelTierCount; ++i) {
    if (kTierWire[i] == name) return kTiers[i];
  }
  return std::unexpected(json::JsonError{json::unknown_variant_message(name, kTierWire), std::nullopt});
}

void write_provider(std::string& out, Provider p) { json::write_string_to(out, provider_wire_name(p)); }

// Writes a JSON array of wire names: {Openai, Mock} gives ["openai","mock"], and an empty span
// gives [].
void write_provider_list(std::string& out, std::span<const Provider> providers) {
  out += '[';
  bool first = true;
  for (Provider p : providers) {
    if (!first) out += ',';
    first = false;
    write_provider(out, p);
  }
  out += ']';
}

json::Value provider_to_json_value(Provider p) { return json::Value(provider_wire_name(p)); }

// Keys come in a fixed order, for example {"provider":"openai","model":"x","recommended":true}.
void write_model_choice(std::string& out, const ModelChoice& choice) {
  out += "{\"provider\":";
  write_provider(out, choice.provider);
  out += ",\"model\":";
  json::write_string_to(out, choice.model);
  out += ",\"recommended\":";
  out += choice.recommended ? "true" : "false";
  out += '}';
}

// Writes one "key":"tier" member into an object the caller has opened and will close. The caller
// passes first so that no comma precedes the first member.
void write_model_tier_field(std::string& out, bool first, std::string_view key, ModelTier tier) {
  if (!first) out += ',';
  json::write_string_to(out, key);
  out += ':';
  json::write_string_to(out, model_tier_wire_name(tier));
}

}  // namespace brenvik::gateway
