#pragma once
// The facade operations behind `resolve_model` and `available_providers`, and the model
// override reader shared with `run_prebuilt`. Stateless: each call builds a fresh default
// registry and reads the environment when it needs it. Safe from any thread.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brenvik/core/result.hpp"
#include "brenvik/gateway/provider.hpp"

namespace brenvik::core {

// An optional provider and an optional model; both absent means no override.
struct ModelOverride {
  std::optional<gateway::Provider> provider;
  std::optional<std::string> model;
  friend bool operator==(const ModelOverride&, const ModelOverride&) = default;
};

// Reads the override JSON text: null or an object with optional "provider" / "model"
// members (null meaning absent; other members ignored). Errors, exactly:
// "invalid override JSON: {reader message}", "override must be a JSON object",
// "override.provider must be a string", "unknown provider '{text}'",
// "override.model must be a string". "provider" is examined before "model".
std::expected<ModelOverride, std::string> parse_model_override(std::string_view override_json);

// The providers usable in the current environment as a JSON array of wire names, in
// preference order ("[]" when none).
OpResult available_providers_json();

// Resolves `tier` to a ModelChoice JSON text. Checks, first failure returned: the tier
// ("unknown model tier '{}'"), then `available_json` (a JSON array of provider names;
// "invalid available providers JSON: {}"; the environment is read when absent), then
// `override_json` (parse_model_override's messages).
OpResult resolve_model(std::string_view tier, std::optional<std::string_view> available_json,
                       std::optional<std::string_view> override_json);

}  // namespace brenvik::core
