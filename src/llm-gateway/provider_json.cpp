// Reading providers and tiers from JSON text and values, through the record toolkit.
#include "brenvik/gateway/provider_json.hpp"

namespace brenvik::gateway {

static_assert(json::JsonEnum<Provider> && json::JsonEnum<ModelTier>);

std::expected<Provider, json::JsonError> provider_from_json_value(const json::Value& v) {
  return json::read_value<Provider>(v);
}

std::expected<ModelTier, json::JsonError> model_tier_from_json_value(const json::Value& v) {
  return json::read_value<ModelTier>(v);
}

std::expected<Provider, json::JsonError> read_provider(std::string_view text) { return json::read_text<Provider>(text); }

std::expected<std::vector<Provider>, json::JsonError> read_provider_list(std::string_view text) {
  return json::read_text<std::vector<Provider>>(text);
}

}  // namespace brenvik::gateway
