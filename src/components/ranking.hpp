#pragma once
// What the ranking kinds share: the character-class profile and cosine similarity, the ranking
// order and how much of it is kept, the number form of stage parameters, the JSON of ranked
// documents and of ranking stages, and the kept and discarded lists a stage writes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/json/value.hpp"
#include "brenvik/runtime/state.hpp"

namespace brenvik::components {

// Counts of the text's code points by code point modulo 4.
std::array<double, 4> char_class_vector(std::string_view text);

// Cosine of two vectors, the shorter padded with zeros; 0 when either has no non-zero element.
double cosine_similarity(const double* a, std::size_t na, const double* b, std::size_t nb);
inline double cosine_similarity(const std::vector<double>& a, const std::vector<double>& b) {
  return cosine_similarity(a.data(), a.size(), b.data(), b.size());
}
inline double cosine_similarity(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  return cosine_similarity(a.data(), a.size(), b.data(), b.size());
}

// Indices 0..n-1 ordered by score, highest first, ties in index order. NaN scores sort after
// every number (so the order stays a strict weak order). With a limit, only the first `limit`
// of that order.
std::vector<std::size_t> ranking_order(const std::vector<double>& scores, std::size_t limit = SIZE_MAX);

// How many of `n` ranked items a top-`k` keeps: min(k, n).
inline std::size_t keep_count(std::uint64_t k, std::size_t n) { return k < n ? static_cast<std::size_t>(k) : n; }

// The writes of a stage that keeps its first `keep` ranked items: those under `into`, and the rest
// under `into + "Discarded"`, each object among them given "discardedAt" (now) and "reason".
runtime::Channels kept_and_discarded(const std::string& into, json::Array ranked, std::size_t keep,
                                     std::string_view reason);

// The numbers of a JSON array as doubles, other elements skipped; empty for a non-array.
std::vector<double> numbers_of(const json::Value* value);

// The shortest round-trip decimal of `d`, never in exponent form: 1.2, 60, -0.5.
std::string plain_number_text(double d);

// {"content","id","score"}: a ranked document as the retrievers write it.
// The id and content are JSON strings (a copy shares the text).
json::Value ranked_doc(json::Value id, json::Value content, double score);

// {"algorithm","algorithmVersion","score","stage"} with algorithm = stage.
json::Value provenance_entry(std::string_view stage, std::string version, double score);

}  // namespace brenvik::components
