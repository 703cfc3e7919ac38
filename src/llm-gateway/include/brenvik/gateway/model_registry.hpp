#pragma once
// The model registry: the provider preference order and the provider-by-tier model table,
// the availability check over the process environment, and tier resolution.
//
// A registry is a plain value, built and dropped within one call; nothing here is cached.
// All functions are safe from any thread (the environment is only read).
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brenvik/gateway/provider.hpp"

namespace brenvik::gateway {

struct ModelRegistry {
  // The order in which providers are tried.
  std::vector<Provider> preference;
  // models[provider][tier]: the model id, or none when the provider has no row for it.
  std::array<std::array<std::optional<std::string>, kModelTierCount>, kProviderCount> models;
};

// One flag per provider, indexed by the Provider value.
using AvailabilityFlags = std::array<bool, kProviderCount>;

// The default registry: preference anthropic, openai, google, mistral, openrouter, minimax,
// huggingface, ollama, lmstudio (never mock) and the default model table.
ModelRegistry model_registry_default();

// A copy of the table entry for (provider, tier), or none.
std::optional<std::string> model_registry_lookup(const ModelRegistry& registry, Provider provider, ModelTier tier);

// Reads the provider variables now: a key counts when set, valid UTF-8 and non-empty (not
// trimmed); BRENVIK_USE_OLLAMA / BRENVIK_USE_LMSTUDIO only when exactly "1"; GOOGLE_API_KEY
// only when GEMINI_API_KEY does not qualify; mock never. Key values are not kept.
AvailabilityFlags read_availability_flags();

// The preference list filtered by `flags`, in order; mock is always skipped.
std::vector<Provider> filter_available_providers(std::span<const Provider> preference, const AvailabilityFlags& flags);

// The registry's preference list filtered by the environment, read on every call.
std::vector<Provider> detect_available_providers(const ModelRegistry& registry);

// Resolves `tier` against `available` (any order, repeats allowed) and the optional
// overrides. Never fails; falls back to {mock, "mock-model", false}.
ModelChoice model_registry_resolve(const ModelRegistry& registry, ModelTier tier, std::span<const Provider> available,
                                   std::optional<Provider> provider_override,
                                   const std::optional<std::string>& model_override);

}  // namespace brenvik::gateway
