// bm25Retriever and keywordRetriever: rank inline documents by the words they share with a query.
#include <cmath>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "brenvik/components/helpers.hpp"
#include "brenvik/components/params.hpp"
#include "family.hpp"
#include "ranking.hpp"

namespace brenvik::components {
namespace {

constexpr std::uint64_t kDefaultK = 4;
constexpr double kDefaultK1 = 1.2;
constexpr double kDefaultB = 0.75;

// Everything that depends only on the documents, computed once at build time.
struct Bm25Corpus {
  std::vector<InlineDoc> docs;
  // Per document: its token count and how often each token occurs in it.
  std::vector<std::size_t> lengths;
  std::vector<std::unordered_map<std::string, std::uint64_t>> term_counts;
  std::map<std::string, std::uint64_t, std::less<>> document_frequency;
  double n = 1.0;
  double avgdl = 0.0;
};

struct Bm25Retriever {
  std::string query;
  std::string into;
  std::uint64_t k = kDefaultK;
  double k1 = kDefaultK1;
  double b = kDefaultB;
  std::shared_ptr<const Bm25Corpus> corpus;

  double score(std::size_t d, const std::vector<std::string>& query_tokens) const {
    if (corpus->lengths[d] == 0) return 0.0;
    const double dl = static_cast<double>(corpus->lengths[d]);
    const auto& counts = corpus->term_counts[d];
    double total = 0.0;
    for (const std::string& q : query_tokens) {
      const auto found = counts.find(q);
      if (found == counts.end()) continue;
      const std::uint64_t tf = found->second;
      const auto it = corpus->document_frequency.find(q);
      const double df = it == corpus->document_frequency.end() ? 0.0 : static_cast<double>(it->second);
      const double idf = std::log(((corpus->n - df) + 0.5) / (df + 0.5) + 1.0);
      const double tfd = static_cast<double>(tf);
      total += ((k1 + 1.0) * tfd) * idf / ((((dl / std::max(corpus->avgdl, 1.0)) * b) + (1.0 - b)) * k1 + tfd);
    }
    return total;
  }

  runtime::Channels run(const runtime::Channels& channels) const {
    const std::vector<std::string> query_tokens = tokenize(channel_text_or(channels, query));
    std::vector<double> scores;
    scores.reserve(corpus->docs.size());
    for (std::size_t d = 0; d < corpus->docs.size(); ++d) scores.push_back(score(d, query_tokens));
    const auto order = ranking_order(scores);
    const std::string version = "k1=" + plain_number_text(k1) + ",b=" + plain_number_text(b);
    json::Array ranked;
    ranked.reserve(order.size());
    for (const std::size_t d : order) {
      const InlineDoc& doc = corpus->docs[d];
      const double s = scores[d];
      json::Value out = ranked_doc(doc.id, doc.content, s);
      out.set("provenance", json::Value(json::Array{provenance_entry("bm25", version, s)}));
      ranked.push_back(std::move(out));
    }
    return kept_and_discarded(into, std::move(ranked), keep_count(k, order.size()), "bm25_rank_below_k");
  }
};

BuildResult build_bm25_retriever(const json::Value& params) {
  constexpr std::string_view kKind = "bm25Retriever";
  COMPONENT_READ(query, param_required_str(kKind, params, "query"));
  COMPONENT_READ(into, param_required_str(kKind, params, "into"));
  COMPONENT_READ(k, param_optional_uint(kKind, params, "k"));
  COMPONENT_READ(k1, param_optional_number(kKind, params, "k1"));
  COMPONENT_READ(b, param_optional_number(kKind, params, "b"));
  COMPONENT_READ(docs, param_docs(kKind, params));

  auto corpus = std::make_shared<Bm25Corpus>();
  std::size_t total_tokens = 0;
  for (const InlineDoc& doc : docs) {
    std::vector<std::string> tokens = tokenize(doc.content);
    total_tokens += tokens.size();
    corpus->lengths.push_back(tokens.size());
    std::unordered_map<std::string, std::uint64_t> counts;
    for (std::string& t : tokens) ++counts[std::move(t)];
    for (const auto& entry : counts) {
      auto it = corpus->document_frequency.find(entry.first);
      if (it == corpus->document_frequency.end()) it = corpus->document_frequency.emplace(entry.first, 0).first;
      ++it->second;
    }
    corpus->term_counts.push_back(std::move(counts));
  }
  if (!docs.empty()) {
    corpus->n = static_cast<double>(docs.size());
    corpus->avgdl = static_cast<double>(total_tokens) / static_cast<double>(docs.size());
  }
  corpus->docs = std::move(docs);
  return make_component(Bm25Retriever{std::move(query), std::move(into), k.value_or(kDefaultK),
                                      k1.value_or(kDefaultK1), b.value_or(kDefaultB), std::move(corpus)});
}

struct KeywordCorpus {
  std::vector<InlineDoc> docs;
  std::vector<std::unordered_set<std::string>> token_sets;
};

struct KeywordRetriever {
  std::string query;
  std::string into;
  std::uint64_t k = kDefaultK;
  std::shared_ptr<const KeywordCorpus> corpus;

  runtime::Channels run(const runtime::Channels& channels) const {
    std::vector<std::string> distinct;
    {
      std::unordered_set<std::string> seen;
      for (std::string& t : tokenize(channel_text_or(channels, query))) {
        if (seen.insert(t).second) distinct.push_back(std::move(t));
      }
    }
    const double d = static_cast<double>(std::max<std::size_t>(distinct.size(), 1));
    std::vector<double> scores;
    scores.reserve(corpus->docs.size());
    for (const auto& set : corpus->token_sets) {
      std::size_t hits = 0;
      for (const std::string& t : distinct) hits += set.contains(t) ? 1 : 0;
      scores.push_back(static_cast<double>(hits) / d);
    }
    const auto order = ranking_order(scores);
    json::Array out;
    const std::size_t keep = keep_count(k, order.size());
    for (std::size_t r = 0; r < keep; ++r) {
      const InlineDoc& doc = corpus->docs[order[r]];
      out.push_back(ranked_doc(doc.id, doc.content, scores[order[r]]));
    }
    return channel_update(into, json::Value(std::move(out)));
  }
};

BuildResult build_keyword_retriever(const json::Value& params) {
  constexpr std::string_view kKind = "keywordRetriever";
  COMPONENT_READ(query, param_required_str(kKind, params, "query"));
  COMPONENT_READ(into, param_required_str(kKind, params, "into"));
  COMPONENT_READ(k, param_optional_uint(kKind, params, "k"));
  COMPONENT_READ(docs, param_docs(kKind, params));
  auto corpus = std::make_shared<KeywordCorpus>();
  for (const InlineDoc& doc : docs) {
    std::vector<std::string> tokens = tokenize(doc.content);
    corpus->token_sets.emplace_back(std::make_move_iterator(tokens.begin()), std::make_move_iterator(tokens.end()));
  }
  corpus->docs = std::move(docs);
  return make_component(KeywordRetriever{std::move(query), std::move(into), k.value_or(kDefaultK), std::move(corpus)});
}

constexpr KindEntry kKinds[] = {
    {"bm25Retriever", &build_bm25_retriever},
    {"keywordRetriever", &build_keyword_retriever},
};

}  // namespace

std::span<const KindEntry> keyword_retriever_kinds() { return kKinds; }

}  // namespace brenvik::components
