/*
 * Turns a component kind name and its params into a handler by searching each family's {name,
 * builder} entries. It also formats the three kinds of ComponentError as messages.
 */
#include "brenvik/components/factory.hpp"

#include <algorithm>

#include "family.hpp"

namespace brenvik::components {
namespace {

// Every family's entry list; one line per family.
constexpr std::span<const KindEntry> (*kFamilies[])() = {
    &similarity_retriever_kinds,
    &keyword_retriever_kinds,
    &merge_ranker_kinds,
    &router_kinds,
    &field_mapping_kinds,
    &joiner_kinds,
    &builder_kinds,
    &text_transform_kinds,
    &splitter_kinds,
    &parser_kinds,
    &language_evaluator_kinds,
    &council_kinds,
};

}  // namespace

ComponentError ComponentError::unknown_kind(std::string kind) {
  return ComponentError{Kind::UnknownKind, std::move(kind), {}, {}};
}

ComponentError ComponentError::missing_param(std::string_view kind, std::string_view param) {
  return ComponentError{Kind::MissingParam, std::string(kind), std::string(param), {}};
}

ComponentError ComponentError::invalid_param(std::string_view kind, std::string_view param, std::string message) {
  return ComponentError{Kind::InvalidParam, std::string(kind), std::string(param), std::move(message)};
}

// Example: a missing into on fieldMapper reads "component fieldMapper: missing required param
// `into`".
std::string fmt_component_error(const ComponentError& e) {
  switch (e.error) {
    case ComponentError::Kind::UnknownKind:
      return "unknown component kind: " + e.kind;
    case ComponentError::Kind::MissingParam:
      return "component " + e.kind + ": missing required param `" + e.param + "`";
    case ComponentError::Kind::InvalidParam:
      // InvalidParam, and any value outside the enum, fall through to the message form below.
      break;
  }
  return "component " + e.kind + ": param `" + e.param + "` is invalid: " + e.message;
}

// Checks kind against kComponentKinds first. It then scans the families in kFamilies order and
// builds with the first entry of that name.
BuildResult build_component(std::string_view kind, const json::Value& params) {
  // Only listed names are kinds; a listed kind whose family is not linked in is unknown too.
  if (std::find(kComponentKinds.begin(), kComponentKinds.end(), kind) != kComponentKinds.end()) {
    for (auto family : kFamilies) {
      for (const KindEntry& entry : family()) {
        if (entry.name == kind) return entry.build(params);
      }
    }
  }
  return std::unexpected(ComponentError::unknown_kind(std::string(kind)));
}

}  // namespace brenvik::components
