// bm25Retriever and keywordRetriever: rank inline documents by the words they share with a query.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "brenvik/components/helpers.hpp"
#include "brenvik/components/params.hpp"
#include "brenvik/platform/panic.hpp"
#include "brenvik/text/words.hpp"
#include "family.hpp"
#include "ranking.hpp"
#include "term_table.hpp"

namespace brenvik::components {
namespace {

constexpr std::uint64_t kDefaultK = 4;
constexpr double kDefaultK1 = 1.2;
constexpr double kDefaultB = 0.75;

// Term postings over the documents: for each term id, the documents that hold it (ascending)
// and how often. Built from one scan of each document's words.
struct Postings {
  TermTable terms;
  std::vector<std::uint32_t> start{0};  // per term, into postings; one more than the terms
  struct Posting {
    std::uint32_t doc;
    std::uint32_t tf;
  };
  std::vector<Posting> postings;
  std::vector<std::uint32_t> lengths;  // per document, its token count

  // Indexes `docs` (at most UINT32_MAX of them, each under 2^32 tokens).
  explicit Postings(const std::vector<DocValues>& docs) {
    if (docs.size() >= UINT32_MAX) panic("too many documents to index");
    // Document-major (term, count) pairs first: per term the last document that held it and
    // where that document's pair is, so each token costs one lookup.
    struct TermState {
      std::uint32_t last_doc = 0;  // document index + 1
      std::uint32_t pair_at = 0;
      std::uint32_t df = 0;
    };
    std::vector<TermState> state;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    std::vector<std::size_t> doc_end;
    pairs.reserve(docs.size() * 8);  // a first guess: short documents of several words
    doc_end.reserve(docs.size());
    lengths.reserve(docs.size());
    for (std::size_t d = 0; d < docs.size(); ++d) {
      const auto mark = static_cast<std::uint32_t>(d + 1);
      std::uint64_t length = 0;
      text::for_each_word(docs[d].content_text(), [&](std::string_view word) {
        ++length;
        bool added;
        const std::uint32_t t = terms.intern(word, added);
        if (added) state.emplace_back();
        TermState& ts = state[t];
        if (ts.last_doc != mark) {
          ts.last_doc = mark;
          ts.pair_at = static_cast<std::uint32_t>(pairs.size());
          pairs.emplace_back(t, 1);
          ++ts.df;
        } else {
          ++pairs[ts.pair_at].second;
        }
      });
      if (length >= UINT32_MAX || pairs.size() >= UINT32_MAX) panic("document too large to index");
      lengths.push_back(static_cast<std::uint32_t>(length));
      doc_end.push_back(pairs.size());
    }
    // Then term-major, by counting sort.
    start.resize(state.size() + 1);
    for (std::size_t t = 0; t < state.size(); ++t) {
      start[t + 1] = start[t] + state[t].df;
      state[t].pair_at = start[t];  // reused from here on as the term's fill cursor
    }
    postings.resize(pairs.size());
    std::size_t p = 0;
    for (std::size_t d = 0; d < docs.size(); ++d) {
      for (; p < doc_end[d]; ++p) {
        const std::uint32_t at = state[pairs[p].first].pair_at++;
        postings[at] = Posting{static_cast<std::uint32_t>(d), pairs[p].second};
      }
    }
  }

  std::uint32_t document_frequency(std::uint32_t t) const { return start[t + 1] - start[t]; }
};

// Everything that depends only on the documents and the parameters, computed once at build time.
struct Bm25Corpus {
  std::vector<DocValues> docs;
  Postings postings;
  // Per document, the length part of the BM25 denominator: (((dl / max(avgdl, 1)) * b) + (1 - b)) * k1.
  std::vector<double> norm;
  double n = 1.0;
  double avgdl = 0.0;

  Bm25Corpus(std::vector<DocValues> d, double k1, double b) : docs(std::move(d)), postings(docs) {
    std::uint64_t total_tokens = 0;
    for (const std::uint32_t dl : postings.lengths) total_tokens += dl;
    if (!docs.empty()) {
      n = static_cast<double>(docs.size());
      avgdl = static_cast<double>(total_tokens) / static_cast<double>(docs.size());
    }
    norm.reserve(docs.size());
    for (const std::uint32_t dl : postings.lengths) {
      norm.push_back((((static_cast<double>(dl) / std::max(avgdl, 1.0)) * b) + (1.0 - b)) * k1);
    }
  }
};

struct Bm25Retriever {
  std::string query;
  std::string into;
  std::uint64_t k = kDefaultK;
  double k1 = kDefaultK1;
  double b = kDefaultB;
  std::shared_ptr<const Bm25Corpus> corpus;

  // Each query token adds its term to every document that holds it, query tokens in order, so
  // each document's sum is built in the same order as token by token over that document.
  std::vector<double> scores(std::string_view query_text) const {
    const Postings& p = corpus->postings;
    std::vector<double> scores(corpus->docs.size(), 0.0);
    text::for_each_word(query_text, [&](std::string_view word) {
      const std::uint32_t t = p.terms.find(word);
      if (t == TermTable::kNone) return;
      const double df = static_cast<double>(p.document_frequency(t));
      const double idf = std::log(((corpus->n - df) + 0.5) / (df + 0.5) + 1.0);
      for (std::uint32_t at = p.start[t]; at < p.start[t + 1]; ++at) {
        const std::uint32_t d = p.postings[at].doc;
        const double tfd = static_cast<double>(p.postings[at].tf);
        scores[d] += ((k1 + 1.0) * tfd) * idf / (corpus->norm[d] + tfd);
      }
    });
    return scores;
  }

  runtime::Channels run(const runtime::Channels& channels) const {
    const std::vector<double> scored = scores(channel_text_or(channels, query));
    const auto order = ranking_order(scored);
    const std::size_t keep = keep_count(k, order.size());
    // Texts every document shares are made once and shared by reference.
    const json::Value stage("bm25");
    const json::Value version("k1=" + plain_number_text(k1) + ",b=" + plain_number_text(b));
    const json::Value discarded_at(now_millis_text());
    const json::Value reason("bm25_rank_below_k");
    json::Array kept, discarded;
    kept.reserve(keep);
    discarded.reserve(order.size() - keep);
    // Documents of equal score sit side by side in the ranking and have equal provenance, so
    // a run of them (most often the documents no query word reached) shares one.
    json::Value provenance;
    double provenance_score = 0.0;
    for (std::size_t r = 0; r < order.size(); ++r) {
      const DocValues& doc = corpus->docs[order[r]];
      const double s = scored[order[r]];
      if (r == 0 || std::memcmp(&s, &provenance_score, sizeof s) != 0) {
        json::Object entry;
        entry.emplace_hint(entry.end(), "algorithm", stage);
        entry.emplace_hint(entry.end(), "algorithmVersion", version);
        entry.emplace_hint(entry.end(), "score", s);
        entry.emplace_hint(entry.end(), "stage", stage);
        provenance = json::Value(json::Array{json::Value(std::move(entry))});
        provenance_score = s;
      }
      json::Object out;
      out.emplace_hint(out.end(), "content", doc.content);
      if (r >= keep) out.emplace_hint(out.end(), "discardedAt", discarded_at);
      out.emplace_hint(out.end(), "id", doc.id);
      out.emplace_hint(out.end(), "provenance", provenance);
      if (r >= keep) out.emplace_hint(out.end(), "reason", reason);
      out.emplace_hint(out.end(), "score", s);
      (r < keep ? kept : discarded).emplace_back(std::move(out));
    }
    runtime::Channels writes = channel_update(into, json::Value(std::move(kept)));
    writes.insert_or_assign(into + "Discarded", json::Value(std::move(discarded)));
    return writes;
  }
};

BuildResult build_bm25_retriever(const json::Value& params) {
  constexpr std::string_view kKind = "bm25Retriever";
  COMPONENT_READ(query, param_required_str(kKind, params, "query"));
  COMPONENT_READ(into, param_required_str(kKind, params, "into"));
  COMPONENT_READ(k, param_optional_uint(kKind, params, "k"));
  COMPONENT_READ(k1, param_optional_number(kKind, params, "k1"));
  COMPONENT_READ(b, param_optional_number(kKind, params, "b"));
  COMPONENT_READ(docs, param_doc_values(kKind, params));
  const double k1_value = k1.value_or(kDefaultK1), b_value = b.value_or(kDefaultB);
  auto corpus = std::make_shared<const Bm25Corpus>(std::move(docs), k1_value, b_value);
  return make_component(
      Bm25Retriever{std::move(query), std::move(into), k.value_or(kDefaultK), k1_value, b_value, std::move(corpus)});
}

struct KeywordCorpus {
  std::vector<DocValues> docs;
  Postings postings;  // which documents hold each term

  explicit KeywordCorpus(std::vector<DocValues> d) : docs(std::move(d)), postings(docs) {}
};

struct KeywordRetriever {
  std::string query;
  std::string into;
  std::uint64_t k = kDefaultK;
  std::shared_ptr<const KeywordCorpus> corpus;

  runtime::Channels run(const runtime::Channels& channels) const {
    const Postings& p = corpus->postings;
    // Per document, how many distinct query tokens it holds.
    std::vector<std::uint32_t> hits(corpus->docs.size(), 0);
    TermTable distinct;
    text::for_each_word(channel_text_or(channels, query), [&](std::string_view word) {
      bool added;
      distinct.intern(word, added);
      if (!added) return;
      const std::uint32_t t = p.terms.find(word);
      if (t == TermTable::kNone) return;
      for (std::uint32_t at = p.start[t]; at < p.start[t + 1]; ++at) ++hits[p.postings[at].doc];
    });
    const double d = static_cast<double>(std::max<std::size_t>(distinct.size(), 1));
    std::vector<double> scores;
    scores.reserve(hits.size());
    for (const std::uint32_t h : hits) scores.push_back(static_cast<double>(h) / d);
    const auto order = ranking_order(scores, keep_count(k, scores.size()));
    json::Array out;
    out.reserve(order.size());
    for (const std::size_t r : order) {
      const DocValues& doc = corpus->docs[r];
      out.push_back(ranked_doc(doc.id, doc.content, scores[r]));
    }
    return channel_update(into, json::Value(std::move(out)));
  }
};

BuildResult build_keyword_retriever(const json::Value& params) {
  constexpr std::string_view kKind = "keywordRetriever";
  COMPONENT_READ(query, param_required_str(kKind, params, "query"));
  COMPONENT_READ(into, param_required_str(kKind, params, "into"));
  COMPONENT_READ(k, param_optional_uint(kKind, params, "k"));
  COMPONENT_READ(docs, param_doc_values(kKind, params));
  auto corpus = std::make_shared<const KeywordCorpus>(std::move(docs));
  return make_component(KeywordRetriever{std::move(query), std::move(into), k.value_or(kDefaultK), std::move(corpus)});
}

constexpr KindEntry kKinds[] = {
    {"bm25Retriever", &build_bm25_retriever},
    {"keywordRetriever", &build_keyword_retriever},
};

}  // namespace

std::span<const KindEntry> keyword_retriever_kinds() { return kKinds; }

}  // namespace brenvik::components
