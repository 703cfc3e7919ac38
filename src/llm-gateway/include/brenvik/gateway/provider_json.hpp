#pragma once
// Provider and ModelTier as enumerations of the JSON record toolkit: include this where a
// record field holds one (json::read_text / read_value / write_text then know them).
#include "brenvik/gateway/provider.hpp"
#include "brenvik/json/record.hpp"

namespace brenvik::gateway {

constexpr auto json_enum(std::type_identity<Provider>) {
  return json::enumeration<Provider>("openai", "anthropic", "mistral", "ollama", "google", "minimax", "openrouter",
                                     "huggingface", "lmstudio", "mock");
}

constexpr auto json_enum(std::type_identity<ModelTier>) {
  return json::enumeration<ModelTier>("frontier", "balanced", "fast", "creative");
}

}  // namespace brenvik::gateway
