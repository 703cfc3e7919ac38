// fieldMapper and fieldExtractor: reshape the value of one channel by dotted paths.
#include <memory>
#include <utility>

#include "brenvik/components/helpers.hpp"
#include "brenvik/components/params.hpp"
#include "brenvik/text/unicode.hpp"
#include "family.hpp"

namespace brenvik::components {
namespace {

struct FieldMapper {
  std::string from;
  std::string into;
  // Held through a shared pointer to a const list, so copies of the settings share one mapping.
  std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> mapping;  // out key -> path

  // Each out key gets a copy of the value at its dotted path in the from channel, or null when the
  // path does not resolve.
  runtime::Channels run(const runtime::Channels& channels) const {
    const json::Value input = channel_value(channels, from);
    json::Object out;
    for (const auto& [key, path] : *mapping) {
      const json::Value* found = resolve_dotted_path(input, path);
      out.insert_or_assign(key, found != nullptr ? *found : json::Value());
    }
    return channel_update(into, json::Value(std::move(out)));
  }
};

// mapping is required and must be an object in which every value is a string path. The first
// non-string value fails the build, and the error names its key.
BuildResult build_field_mapper(const json::Value& params) {
  constexpr std::string_view kKind = "fieldMapper";
  COMPONENT_READ(from, param_required_str(kKind, params, "from"));
  COMPONENT_READ(into, param_required_str(kKind, params, "into"));
  const json::Value* mapping = param_lookup(params, "mapping");
  if (mapping == nullptr) return std::unexpected(ComponentError::missing_param(kKind, "mapping"));
  if (!mapping->is_object()) {
    return std::unexpected(ComponentError::invalid_param(kKind, "mapping", "expected an object of { outKey: inKeyPath }"));
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [key, path] : mapping->as_object()) {
    if (!path.is_string()) {
      return std::unexpected(
          ComponentError::invalid_param(kKind, "mapping", "value for `" + key + "` must be a string path"));
    }
    pairs.emplace_back(key, path.as_string());
  }
  return make_component(FieldMapper{std::move(from), std::move(into),
                                    std::make_shared<const std::vector<std::pair<std::string, std::string>>>(std::move(pairs))});
}

struct FieldExtractor {
  std::string from;
  std::string into;
  std::optional<std::string> path;
  bool final_only = false;

  // Without path, the whole channel value is passed on; with one, a path that does not resolve
  // gives null. finalOnly then applies only to strings containing final:, keeping the trimmed text
  // after the last marker. Example: "thinking... final: 42 " becomes "42".
  runtime::Channels run(const runtime::Channels& channels) const {
    json::Value result = channel_value(channels, from);
    if (path) {
      const json::Value* found = resolve_dotted_path(result, *path);
      result = found != nullptr ? json::Value(*found) : json::Value();
    }
    if (final_only && result.is_string()) {
      if (auto after = after_final_marker(result.as_string())) result = json::Value(text::trim(*after));
    }
    return channel_update(into, std::move(result));
  }
};

BuildResult build_field_extractor(const json::Value& params) {
  constexpr std::string_view kKind = "fieldExtractor";
  COMPONENT_READ(from, param_required_str(kKind, params, "from"));
  COMPONENT_READ(into, param_required_str(kKind, params, "into"));
  COMPONENT_READ(path, param_optional_str(kKind, params, "path"));
  // finalOnly defaults to false.
  COMPONENT_READ(final_only, param_bool(kKind, params, "finalOnly", false));
  return make_component(FieldExtractor{std::move(from), std::move(into), std::move(path), final_only});
}

constexpr KindEntry kKinds[] = {
    {"fieldMapper", &build_field_mapper},
    {"fieldExtractor", &build_field_extractor},
};

}  // namespace

std::span<const KindEntry> field_mapping_kinds() { return kKinds; }

}  // namespace brenvik::components
