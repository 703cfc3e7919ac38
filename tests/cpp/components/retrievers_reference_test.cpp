// The retrievers against the direct, document-by-document reading of their scoring rules, on
// random corpora: the same documents in the same order with the same scores to the last bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <set>

#include "../../../src/components/ranking.hpp"
#include "brenvik/components/helpers.hpp"
#include "brenvik/json/writer.hpp"
#include "run_component.hpp"

namespace brenvik::components {
namespace {

using testing::json_of;
using testing::tokenize;

// Random corpora are built from fixed seeds, scored by bm25Retriever and keywordRetriever through
// run, and recomputed by the reference functions here. reference_bm25 and reference_keyword
// compute one score per document, and reference_order ranks them. The two listing overloads turn
// the component output and the reference into the same "id=score;" text, so the comparison covers
// ids, order and scores at once. A separate test checks ranking_order, with and without a limit,
// against reference_order on lists with NaN, infinities and signed zeros.
std::vector<std::size_t> reference_order(const std::vector<double>& scores) {
  std::vector<std::size_t> order(scores.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const double a = scores[x], b = scores[y];
    // NaN never goes before anything, and everything else goes before NaN, so NaNs sink to the
    // end. Two NaNs compare equivalent, as do 0.0 and -0.0, and stable_sort keeps their input
    // order.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
  });
  return order;
}

std::vector<double> reference_bm25(const std::vector<std::string>& docs, std::string_view query, double k1, double b) {
  // counts holds per-document term frequencies, df the number of documents containing each term,
  // and total the token count over the corpus.
  std::vector<std::map<std::string, std::uint64_t>> counts;
  std::map<std::string, std::uint64_t> df;
  std::size_t total = 0;
  for (const auto& d : docs) {
    std::map<std::string, std::uint64_t> c;
    for (auto& t : tokenize(d)) ++c[t], ++total;
    for (const auto& e : c) ++df[e.first];
    counts.push_back(std::move(c));
  }
  const double n = docs.empty() ? 1.0 : static_cast<double>(docs.size());
  // avgdl is 0 for an empty corpus; the scoring loop does not run then.
  const double avgdl = docs.empty() ? 0.0 : static_cast<double>(total) / static_cast<double>(docs.size());
  std::vector<double> scores;
  for (std::size_t d = 0; d < docs.size(); ++d) {
    std::uint64_t len = 0;
    for (const auto& e : counts[d]) len += e.second;
    double s = 0.0;
    // A document with no tokens scores 0 without going through the formula.
    if (len != 0) {
      const double dl = static_cast<double>(len);
      // Every query token is summed, so a word repeated in the query adds its term again.
      for (const auto& q : tokenize(query)) {
        auto it = counts[d].find(q);
        if (it == counts[d].end()) continue;
        const double f = static_cast<double>(df[q]);
        // The +1 inside the log keeps idf positive even for a term in every document. For example,
        // n=3 and f=3 give log(0.5/3.5 + 1).
        const double idf = std::log(((n - f) + 0.5) / (f + 0.5) + 1.0);
        const double tf = static_cast<double>(it->second);
        // avgdl is floored at 1 in the length ratio. For example, two documents with one token
        // between them have avgdl 0.5, which is used as 1. The grouping of operations is spelled
        // out because regrouping floating-point arithmetic can change the last bit.
        s += ((k1 + 1.0) * tf) * idf / ((((dl / std::max(avgdl, 1.0)) * b) + (1.0 - b)) * k1 + tf);
      }
    }
    scores.push_back(s);
  }
  return scores;
}

// Each distinct query token counts once. The score is how many of them the document contains,
// divided by their number. The divisor is at least 1, so an empty query scores 0.
std::vector<double> reference_keyword(const std::vector<std::string>& docs, std::string_view query) {
  std::vector<std::string> distinct;
  for (auto& t : tokenize(query)) {
    if (std::find(distinct.begin(), distinct.end(), t) == distinct.end()) distinct.push_back(t);
  }
  std::vector<double> scores;
  for (const auto& doc : docs) {
    auto tokens = tokenize(doc);
    std::set<std::string> set(tokens.begin(), tokens.end());
    std::size_t hits = 0;
    for (const auto& t : distinct) hits += set.count(t);
    scores.push_back(static_cast<double>(hits) / static_cast<double>(std::max<std::size_t>(distinct.size(), 1)));
  }
  return scores;
}

// "id=score;" for each element of a written list.
std::string listing(const json::Value& list) {
  std::string out;
  // The score is written with json::write, as on the reference side, so both appear in the same
  // textual form.
  for (const auto& e : list.as_array()) out += std::string(e.find("id")->as_string()) + "=" + json::write(*e.find("score")) + ";";
  return out;
}
// Lists ranks [from, to) of the reference order. Documents are named "d" plus their index,
// matching the ids the test gives them.
std::string listing(const std::vector<double>& scores, const std::vector<std::size_t>& order, std::size_t from,
                    std::size_t to) {
  std::string out;
  for (std::size_t r = from; r < to; ++r) out += "d" + std::to_string(order[r]) + "=" + json::write(json::Value(scores[order[r]])) + ";";
  return out;
}

TEST(RetrieverReference, RankingOrderMatchesAStableSort) {
  // Lengths run from 0 to 11 and limits from 0 to 13, so a limit can exceed the list. The expected
  // prefix is therefore clamped with min.
  const double values[] = {0.0, -0.0, 1.0, 2.5, -1.0, NAN, INFINITY, -INFINITY, 1e-300};
  std::mt19937 rng(5);
  for (int round = 0; round < 500; ++round) {
    std::vector<double> scores(rng() % 12);
    for (double& s : scores) s = values[rng() % std::size(values)];
    const auto want = reference_order(scores);
    ASSERT_EQ(ranking_order(scores), want);
    const std::size_t limit = rng() % 14;
    ASSERT_EQ(ranking_order(scores, limit), std::vector<std::size_t>(want.begin(), want.begin() + std::min(limit, want.size())));
  }
}

TEST(RetrieverReference, Bm25AndKeywordScoresAndOrderOnRandomCorpora) {
  // The pool holds a case variant, multi-byte UTF-8 words and punctuation. It also holds an empty
  // word, which leaves a double space.
  const std::vector<std::string> words = {"cat", "Cat", "dog", "the", "a", "\xc3\xa9t\xc3\xa9", "\xce\xa3\xce\xa3", "42", "x_y", "", "!"};
  // Zero and negative k1 and b are included to test the formula as written, outside the usual
  // ranges.
  const double k1s[] = {1.2, 0.0, 2.0, -1.0, 0.5};
  const double bs[] = {0.75, 0.0, 1.0, 3.0, -2.0};
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> docs(rng() % 9);
    json::Array doc_values;
    for (std::size_t d = 0; d < docs.size(); ++d) {
      const int n = static_cast<int>(rng() % 8);
      for (int w = 0; w < n; ++w) docs[d] += words[rng() % words.size()] + " ";
      json::Object doc;
      doc.emplace("id", "d" + std::to_string(d));
      doc.emplace("content", docs[d]);
      doc_values.emplace_back(std::move(doc));
    }
    std::string query;
    for (int w = static_cast<int>(rng() % 5); w > 0; --w) query += words[rng() % words.size()] + " ";
    const double k1 = k1s[rng() % std::size(k1s)], b = bs[rng() % std::size(bs)];
    // k may exceed the document count. keep clamps it, and every rank past keep must appear in
    // oDiscarded.
    const std::uint64_t k = rng() % 6;
    json::Object params;
    params.emplace("query", "q");
    params.emplace("into", "o");
    params.emplace("k", k);
    params.emplace("k1", k1);
    params.emplace("b", b);
    // The same params, docs and k1/b included, are sent to both retrievers.
    params.emplace("docs", doc_values);
    json::Object channels;
    channels.emplace("q", query);
    const std::string params_text = json::write(json::Value(params));
    const std::string channels_text = json::write(json::Value(channels));

    const json::Value bm25 = json_of(testing::run("bm25Retriever", params_text, channels_text));
    const auto scores = reference_bm25(docs, query, k1, b);
    const auto order = reference_order(scores);
    const std::size_t keep = std::min<std::size_t>(k, docs.size());
    ASSERT_EQ(listing(*bm25.find("o")), listing(scores, order, 0, keep)) << params_text << channels_text;
    ASSERT_EQ(listing(*bm25.find("oDiscarded")), listing(scores, order, keep, docs.size())) << params_text;

    const json::Value keyword = json_of(testing::run("keywordRetriever", params_text, channels_text));
    const auto kscores = reference_keyword(docs, query);
    // For keywordRetriever only the kept list is compared.
    ASSERT_EQ(listing(*keyword.find("o")), listing(kscores, reference_order(kscores), 0, keep)) << params_text;
  }
}

}  // namespace
}  // namespace brenvik::components
