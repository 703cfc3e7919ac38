#pragma once
// How kind families plug into the factory. Each family file defines one function returning its
// {kind name, builder} entries; factory.cpp lists those functions once. Adding a family is one
// declaration here and one line in factory.cpp's family list.
#include <span>
#include <string_view>
#include <utility>

#include "brenvik/async/task.hpp"
#include "brenvik/components/factory.hpp"
#include "brenvik/json/value.hpp"
#include "brenvik/runtime/interfaces.hpp"
#include "brenvik/runtime/state.hpp"

// Inside a builder: declares `var` from a ParamResult, or returns the read's error.
#define COMPONENT_READ(var, expr)                                    \
  auto var##_read = (expr);                                          \
  if (!var##_read) return std::unexpected(std::move(var##_read.error())); \
  auto var = std::move(*var##_read)

namespace brenvik::components {

using Builder = BuildResult (*)(const json::Value& params);

struct KindEntry {
  std::string_view name;
  Builder build;
};

// The families, one per source file.
std::span<const KindEntry> similarity_retriever_kinds();  // retriever, semanticRetriever, reranker
std::span<const KindEntry> keyword_retriever_kinds();     // bm25Retriever, keywordRetriever
std::span<const KindEntry> merge_ranker_kinds();          // mergeRanker
std::span<const KindEntry> router_kinds();                // router, conditionalRouter, metadataFilter
std::span<const KindEntry> field_mapping_kinds();         // fieldMapper, fieldExtractor
std::span<const KindEntry> joiner_kinds();                // documentJoiner, deduplicator, listJoiner, documentWriter
std::span<const KindEntry> builder_kinds();               // promptBuilder, answerBuilder, chatMessageBuilder
std::span<const KindEntry> text_transform_kinds();        // textCleaner, htmlToText, truncator
std::span<const KindEntry> splitter_kinds();              // documentSplitter, sentenceWindowSplitter
std::span<const KindEntry> parser_kinds();                // jsonValidator, outputParser, csvParser, regexExtractor
std::span<const KindEntry> language_evaluator_kinds();    // languageDetector, evaluator
std::span<const KindEntry> council_kinds();               // councilAnonymize, councilAggregate

// A handler from a settings object with `runtime::Channels run(const runtime::Channels&) const`:
// each call computes the writes at once and returns them as an already finished task.
template <class Settings>
ComponentHandler make_component(Settings settings) {
  struct Handler final : runtime::NodeHandler {
    explicit Handler(Settings s) : settings(std::move(s)) {}
    async::Task<runtime::NodeOutput> call(runtime::GraphState state) const override {
      return async::ready(runtime::node_output_from_writes(settings.run(state.channels)));
    }
    Settings settings;
  };
  return std::make_unique<Handler>(std::move(settings));
}

}  // namespace brenvik::components
