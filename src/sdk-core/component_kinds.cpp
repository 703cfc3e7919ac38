#include "brenvik/core/component_kinds.hpp"

#include "brenvik/json/writer.hpp"

namespace brenvik::core {

const std::array<std::string_view, 31> kComponentKinds = {
    "promptBuilder", "jsonValidator", "outputParser", "router", "retriever", "semanticRetriever",
    "reranker", "textCleaner", "documentSplitter", "htmlToText", "csvParser", "documentJoiner",
    "deduplicator", "truncator", "regexExtractor", "answerBuilder", "fieldMapper", "fieldExtractor",
    "bm25Retriever", "keywordRetriever", "sentenceWindowSplitter", "languageDetector", "metadataFilter",
    "listJoiner", "mergeRanker", "evaluator", "chatMessageBuilder", "conditionalRouter", "documentWriter",
    "councilAnonymize", "councilAggregate",
};

std::string list_components_json() {
  std::string out = "[";
  for (std::size_t i = 0; i < kComponentKinds.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string_to(out, kComponentKinds[i]);
  }
  out += ']';
  return out;
}

}  // namespace brenvik::core
