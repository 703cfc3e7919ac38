// retriever, semanticRetriever, reranker: order documents by cosine similarity.
#include <memory>

#include "brenvik/components/helpers.hpp"
#include "brenvik/components/params.hpp"
#include "family.hpp"
#include "ranking.hpp"

namespace brenvik::components {
namespace {

// The number of results kept when `k` is not given.
constexpr std::uint64_t kDefaultK = 4;

// Missing or non-string members give "", so every ranked_doc still has a string id and content.
std::string string_member_or_empty(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

struct Retriever {
  std::string query;
  std::string into;
  std::uint64_t k = kDefaultK;
  std::shared_ptr<const std::vector<DocValues>> docs;
  // Holds one profile per document, in the same order as docs, so a score's index is also its
  // document's index.
  std::shared_ptr<const std::vector<std::array<double, 4>>> profiles;  // per document, made at build time

  runtime::Channels run(const runtime::Channels& channels) const {
    const auto q = char_class_vector(channel_text_or(channels, query));
    std::vector<double> scores;
    scores.reserve(docs->size());
    for (const auto& profile : *profiles) scores.push_back(cosine_similarity(q, profile));
    // Passing min(k, n) as the limit means only that many indices are ordered, by partial_sort
    // when that is fewer than all.
    const auto order = ranking_order(scores, keep_count(k, scores.size()));
    json::Array out;
    out.reserve(order.size());
    for (const std::size_t i : order) out.push_back(ranked_doc((*docs)[i].id, (*docs)[i].content, scores[i]));
    return channel_update(into, json::Value(std::move(out)));
  }
};

BuildResult build_retriever(const json::Value& params) {
  constexpr std::string_view kKind = "retriever";
  COMPONENT_READ(query, param_required_str(kKind, params, "query"));
  COMPONENT_READ(into, param_required_str(kKind, params, "into"));
  COMPONENT_READ(k, param_optional_uint(kKind, params, "k"));
  COMPONENT_READ(docs, param_doc_values(kKind, params));
  std::vector<std::array<double, 4>> profiles;
  profiles.reserve(docs.size());
  // Each document's profile is computed once here, so run only has to profile the query.
  for (const DocValues& d : docs) profiles.push_back(char_class_vector(d.content_text()));
  return make_component(Retriever{std::move(query), std::move(into), k.value_or(kDefaultK),
                                  std::make_shared<const std::vector<DocValues>>(std::move(docs)),
                                  std::make_shared<const std::vector<std::array<double, 4>>>(std::move(profiles))});
}

struct SemanticRetriever {
  std::string query_embedding_from;
  std::string chunks_from;
  std::string into;
  std::uint64_t k = kDefaultK;

  runtime::Channels run(const runtime::Channels& channels) const {
    const json::Value query_value = channel_value(channels, query_embedding_from);
    // A missing or non-array embedding gives an empty q, which makes every score 0. The chunks
    // then keep their channel order.
    const std::vector<double> q = numbers_of(&query_value);
    json::Array scored;
    std::vector<double> scores;
    for (const json::Value& chunk : channel_list(channels, chunks_from)) {
      const json::Value* embedding = chunk.find("embedding");
      // A chunk without an embedding is dropped, not scored as 0.
      if (embedding == nullptr) continue;  // not an object, or nothing to compare
      // numbers_of skips non-numbers, so a mixed array shifts its later numbers to earlier
      // positions before the comparison.
      const double score = cosine_similarity(q, numbers_of(embedding));
      scored.push_back(ranked_doc(string_member_or_empty(chunk, "id"), string_member_or_empty(chunk, "content"), score));
      scores.push_back(score);
    }
    // The whole list is ordered, then only the first keep_count(k, n) entries are moved out.
    const auto order = ranking_order(scores);
    json::Array out;
    const std::size_t keep = keep_count(k, order.size());
    for (std::size_t r = 0; r < keep; ++r) out.push_back(std::move(scored[order[r]]));
    return channel_update(into, json::Value(std::move(out)));
  }
};

BuildResult build_semantic_retriever(const json::Value& params) {
  constexpr std::string_view kKind = "semanticRetriever";
  COMPONENT_READ(query_from, param_required_str(kKind, params, "queryEmbeddingFrom"));
  COMPONENT_READ(chunks_from, param_required_str(kKind, params, "chunksFrom"));
  COMPONENT_READ(into, param_required_str(kKind, params, "into"));
  COMPONENT_READ(k, param_optional_uint(kKind, params, "k"));
  return make_component(
      SemanticRetriever{std::move(query_from), std::move(chunks_from), std::move(into), k.value_or(kDefaultK)});
}

struct Reranker {
  std::string from;
  std::string into;
  std::optional<std::string> query;

  runtime::Channels run(const runtime::Channels& channels) const {
    // Every item is kept. Only the order changes, and for objects the score too.
    json::Array items = channel_list(channels, from);
    std::optional<std::array<double, 4>> q;
    if (query) {
      if (auto it = channels.find(*query); it != channels.end()) {
        const std::string text = value_as_text(it->second);
        // No query, a missing channel or empty text all leave q unset. Items are then ordered by
        // their own numeric "score", and an item without one counts as 0.
        if (!text.empty()) q = char_class_vector(text);
      }
    }
    std::vector<double> scores;
    scores.reserve(items.size());
    for (const json::Value& item : items) {
      double score = 0.0;
      if (q) {
        const json::Value* content = item.find("content");
        // An item without "content" gets an all-zero profile, so it scores 0.
        score = cosine_similarity(*q, char_class_vector(content != nullptr ? value_as_text(*content) : std::string()));
      } else if (const json::Value* own = item.find("score"); own != nullptr && own->is_number()) {
        score = own->as_double();
      }
      scores.push_back(score);
    }
    json::Array out;
    out.reserve(items.size());
    for (std::size_t i : ranking_order(scores)) {
      json::Value& item = items[i];
      // Objects get their new score written in. Other items are moved out unchanged.
      if (item.is_object()) item.set("score", scores[i]);
      out.push_back(std::move(item));
    }
    return channel_update(into, json::Value(std::move(out)));
  }
};

BuildResult build_reranker(const json::Value& params) {
  constexpr std::string_view kKind = "reranker";
  COMPONENT_READ(from, param_required_str(kKind, params, "from"));
  COMPONENT_READ(into, param_required_str(kKind, params, "into"));
  COMPONENT_READ(query, param_optional_str(kKind, params, "query"));
  return make_component(Reranker{std::move(from), std::move(into), std::move(query)});
}

// Kind name and builder pairs for the similarity components, handed out by
// similarity_retriever_kinds.
constexpr KindEntry kKinds[] = {
    {"retriever", &build_retriever},
    {"semanticRetriever", &build_semantic_retriever},
    {"reranker", &build_reranker},
};

}  // namespace

std::span<const KindEntry> similarity_retriever_kinds() { return kKinds; }

}  // namespace brenvik::components
