// resolve_model, available_providers and the model override reader.
#include "brenvik/core/models.hpp"

#include <vector>

#include "brenvik/gateway/model_registry.hpp"
#include "brenvik/json/reader.hpp"

namespace brenvik::core {

std::expected<ModelOverride, std::string> parse_model_override(std::string_view override_json) {
  auto parsed = json::parse(override_json);
  if (!parsed) return std::unexpected("invalid override JSON: " + parsed.error().display());
  const json::Value& v = *parsed;
  // A JSON null is the empty override: no provider and no model.
  if (v.is_null()) return ModelOverride{};
  if (!v.is_object()) return std::unexpected(std::string("override must be a JSON object"));

  ModelOverride out;
  // A "provider" member that is missing or null leaves the field unset. It is checked before
  // "model", so a bad provider is the error reported even when "model" is also bad.
  if (const json::Value* p = v.find("provider"); p != nullptr && !p->is_null()) {
    if (!p->is_string()) return std::unexpected(std::string("override.provider must be a string"));
    // A name the gateway does not recognise gives no provider. It is rejected with the raw text
    // quoted.
    auto provider = gateway::provider_from_name(p->as_string());
    if (!provider) return std::unexpected("unknown provider '" + std::string(p->as_string()) + "'");
    out.provider = *provider;
  }
  if (const json::Value* m = v.find("model"); m != nullptr && !m->is_null()) {
    if (!m->is_string()) return std::unexpected(std::string("override.model must be a string"));
    out.model = m->as_string();
  }
  return out;
}

OpResult available_providers_json() {
  std::vector<gateway::Provider> available;
  {
    const gateway::ModelRegistry registry = gateway::model_registry_default();
    available = gateway::detect_available_providers(registry);
  }
  std::string out;
  gateway::write_provider_list(out, available);
  return out;
}

OpResult resolve_model(std::string_view tier, std::optional<std::string_view> available_json,
                       std::optional<std::string_view> override_json) {
  auto parsed_tier = gateway::model_tier_from_name(tier);
  if (!parsed_tier) return std::unexpected("unknown model tier '" + std::string(tier) + "'");

  // Each call builds a fresh registry. It serves both the environment detection and the final
  // resolution.
  const gateway::ModelRegistry registry = gateway::model_registry_default();

  std::vector<gateway::Provider> available;
  // A given list takes the place of environment detection. An explicit "[]" means no providers are
  // available, and the environment is not read.
  if (available_json) {
    auto list = gateway::read_provider_list(*available_json);
    if (!list) return std::unexpected("invalid available providers JSON: " + list.error().display());
    available = std::move(*list);
  } else {
    available = gateway::detect_available_providers(registry);
  }

  // If no override text is given, both fields stay absent and resolution uses the registry
  // defaults for the tier.
  ModelOverride override_value;
  if (override_json) {
    auto parsed = parse_model_override(*override_json);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    override_value = std::move(*parsed);
  }

  // The override fields are passed as they are. Each one may be absent on its own.
  const gateway::ModelChoice choice = gateway::model_registry_resolve(registry, *parsed_tier, available,
                                                                      override_value.provider, override_value.model);
  std::string out;
  gateway::write_model_choice(out, choice);
  return out;
}

}  // namespace brenvik::core
