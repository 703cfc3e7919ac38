// The default model registry, the availability check and tier resolution.
#include "brenvik/gateway/model_registry.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "brenvik/text/unicode.hpp"

namespace brenvik::gateway {
namespace {

// One provider's model name for each tier. The positions follow the ModelTier enumerators, so
// index(tier) picks the column.
struct ModelRow {
  Provider provider;
  std::array<std::string_view, kModelTierCount> models;  // frontier, balanced, fast, creative
};

// Mock has no row here, so model_registry_default never fills its slots.
constexpr ModelRow kDefaultModels[] = {
    {Provider::Openai, {"gpt-4o", "gpt-4o", "gpt-4o-mini", "gpt-4o"}},
    {Provider::Anthropic, {"claude-opus-4-8", "claude-sonnet-4-6", "claude-haiku-4-5", "claude-fable-5"}},
    {Provider::Mistral, {"mistral-large-latest", "mistral-medium-latest", "mistral-small-latest", "mistral-large-latest"}},
    {Provider::Ollama, {"mistral", "mistral", "mistral", "mistral"}},
    {Provider::Google, {"gemini-2.5-pro", "gemini-2.5-flash", "gemini-2.5-flash", "gemini-2.5-flash"}},
    {Provider::Minimax, {"MiniMax-Text-01", "MiniMax-Text-01", "MiniMax-Text-01", "MiniMax-Text-01"}},
    {Provider::Openrouter, {"openai/gpt-4o", "openai/gpt-4o-mini", "openai/gpt-4o-mini", "openai/gpt-4o"}},
    {Provider::Huggingface,
     {"meta-llama/Llama-3.3-70B-Instruct", "meta-llama/Llama-3.3-70B-Instruct", "meta-llama/Llama-3.3-70B-Instruct",
      "meta-llama/Llama-3.3-70B-Instruct"}},
    {Provider::Lmstudio, {"local-model", "local-model", "local-model", "local-model"}},
};

// Resolution walks providers in this order and takes the first one that is available. Mock is
// absent from the list, so it is reached only as the last resort in model_registry_resolve.
constexpr Provider kDefaultPreference[] = {
    Provider::Anthropic, Provider::Openai,      Provider::Google, Provider::Mistral,  Provider::Openrouter,
    Provider::Minimax,   Provider::Huggingface, Provider::Ollama, Provider::Lmstudio,
};

// The model named when resolution falls back to Provider::Mock, or when an overridden provider has
// no model for the tier.
constexpr std::string_view kFallbackModel = "mock-model";

// The enumerator values are used directly as positions in the registry's per-provider and per-tier
// arrays.
constexpr std::size_t index(Provider p) { return static_cast<std::size_t>(p); }
constexpr std::size_t index(ModelTier t) { return static_cast<std::size_t>(t); }

// Only presence is looked at: the value itself never leaves this function.
bool key_qualifies(const char* name) {
  // A key counts only when the variable is set, non-empty and valid UTF-8. An empty or malformed
  // value reads as no key.
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  std::string_view v(value);
  return !v.empty() && text::is_valid_utf8(v);
}

// Only the exact text "1" turns a switch on: "true", "yes" or " 1" leave it off.
bool switch_on(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

bool contains(std::span<const Provider> list, Provider p) {
  return std::find(list.begin(), list.end(), p) != list.end();
}

}  // namespace

// The registry is built fresh from the constant tables, so each call returns an independent copy
// that callers may edit.
ModelRegistry model_registry_default() {
  ModelRegistry registry;
  registry.preference.assign(std::begin(kDefaultPreference), std::end(kDefaultPreference));
  for (const ModelRow& row : kDefaultModels) {
    for (std::size_t t = 0; t < kModelTierCount; ++t) registry.models[index(row.provider)][t] = std::string(row.models[t]);
  }
  return registry;
}

// The stored slot is returned as it stands, so it is empty for a provider whose row was never
// filled, such as Mock.
std::optional<std::string> model_registry_lookup(const ModelRegistry& registry, Provider provider, ModelTier tier) {
  return registry.models[index(provider)][index(tier)];
}

// The environment is read again on every call. Google counts as available with either
// GEMINI_API_KEY or GOOGLE_API_KEY, and the local servers need an explicit switch instead of a
// key.
AvailabilityFlags read_availability_flags() {
  AvailabilityFlags flags{};
  flags[index(Provider::Anthropic)] = key_qualifies("ANTHROPIC_API_KEY");
  flags[index(Provider::Openai)] = key_qualifies("OPENAI_API_KEY");
  flags[index(Provider::Google)] = key_qualifies("GEMINI_API_KEY") || key_qualifies("GOOGLE_API_KEY");
  flags[index(Provider::Mistral)] = key_qualifies("MISTRAL_API_KEY");
  flags[index(Provider::Openrouter)] = key_qualifies("OPENROUTER_API_KEY");
  flags[index(Provider::Minimax)] = key_qualifies("MINIMAX_API_KEY");
  flags[index(Provider::Huggingface)] = key_qualifies("HF_TOKEN");
  flags[index(Provider::Ollama)] = switch_on("BRENVIK_USE_OLLAMA");
  flags[index(Provider::Lmstudio)] = switch_on("BRENVIK_USE_LMSTUDIO");
  flags[index(Provider::Mock)] = false;
  return flags;
}

// Preference order is kept and Mock is dropped even when its flag is set. A provider listed twice
// in `preference` appears twice in the result.
std::vector<Provider> filter_available_providers(std::span<const Provider> preference, const AvailabilityFlags& flags) {
  std::vector<Provider> out;
  for (Provider p : preference) {
    if (p != Provider::Mock && flags[index(p)]) out.push_back(p);
  }
  return out;
}

std::vector<Provider> detect_available_providers(const ModelRegistry& registry) {
  return filter_available_providers(registry.preference, read_availability_flags());
}

// An overridden provider is taken whether or not it is available; its model is the model override,
// else the registry's tier model, else "mock-model". A model override alone goes to the first
// preferred provider that is available, else to Mock. With no override, the first available
// preferred provider with a model for the tier wins, and only this path sets the third field to
// true. Example: available {Openai, Google} with tier fast skips Anthropic and yields Openai,
// "gpt-4o-mini", true.
ModelChoice model_registry_resolve(const ModelRegistry& registry, ModelTier tier, std::span<const Provider> available,
                                   std::optional<Provider> provider_override,
                                   const std::optional<std::string>& model_override) {
  if (provider_override) {
    std::optional<std::string> model = model_override;
    if (!model) model = model_registry_lookup(registry, *provider_override, tier);
    return {*provider_override, model ? std::move(*model) : std::string(kFallbackModel), false};
  }
  if (model_override) {
    for (Provider p : registry.preference) {
      // Here the provider is chosen by availability alone; whether the registry has a model for
      // the tier is not looked at.
      if (contains(available, p)) return {p, *model_override, false};
    }
    return {Provider::Mock, *model_override, false};
  }
  for (Provider p : registry.preference) {
    if (!contains(available, p)) continue;
    if (auto model = model_registry_lookup(registry, p, tier)) return {p, std::move(*model), true};
  }
  return {Provider::Mock, std::string(kFallbackModel), false};
}

}  // namespace brenvik::gateway
