#pragma once
// The component factory: the one way into the components. A kind name and a parameters value
// (any JSON value; only an object holds parameters) become a node handler holding the kind's
// checked settings, or the first problem found, as a ComponentError.
//
// Building reads nothing but its arguments (no channels, environment or clock) and may run on
// any thread. A built handler is immutable: it may be called any number of times, and each call
// does all its work before returning a task that is already finished.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "brenvik/json/value.hpp"
#include "brenvik/runtime/interfaces.hpp"

namespace brenvik::components {

// The error of building a component. `kind` is the kind name as the caller gave it; `param` is
// the parameter's key as looked up (a key inside a nested object is named alone); `message` is
// the reader's or the kind's own text.
struct ComponentError {
  enum class Kind : std::uint8_t { UnknownKind, MissingParam, InvalidParam };
  Kind error = Kind::UnknownKind;
  std::string kind;
  std::string param;
  std::string message;

  static ComponentError unknown_kind(std::string kind);
  static ComponentError missing_param(std::string_view kind, std::string_view param);
  static ComponentError invalid_param(std::string_view kind, std::string_view param, std::string message);

  friend bool operator==(const ComponentError&, const ComponentError&) = default;
};

// "unknown component kind: {kind}", "component {kind}: missing required param `{param}`" or
// "component {kind}: param `{param}` is invalid: {message}".
std::string fmt_component_error(const ComponentError& error);

using ComponentHandler = std::unique_ptr<runtime::NodeHandler>;
using BuildResult = std::expected<ComponentHandler, ComponentError>;

// The 31 kind names in their listing order; the factory recognises exactly these.
inline constexpr std::array<std::string_view, 31> kComponentKinds = {
    "promptBuilder", "jsonValidator", "outputParser", "router", "retriever", "semanticRetriever",
    "reranker", "textCleaner", "documentSplitter", "htmlToText", "csvParser", "documentJoiner",
    "deduplicator", "truncator", "regexExtractor", "answerBuilder", "fieldMapper", "fieldExtractor",
    "bm25Retriever", "keywordRetriever", "sentenceWindowSplitter", "languageDetector", "metadataFilter",
    "listJoiner", "mergeRanker", "evaluator", "chatMessageBuilder", "conditionalRouter", "documentWriter",
    "councilAnonymize", "councilAggregate",
};

// Builds the handler of `kind` from `params`. The kind must equal one of kComponentKinds
// byte for byte (else UnknownKind, with params not looked at); the kind's parameters are then
// read in its fixed order and the first failure is returned.
BuildResult build_component(std::string_view kind, const json::Value& params);

}  // namespace brenvik::components
