/*
 * Scores, orders and packages ranked items for the ranking components. char_class_vector reduces a
 * text to four counts and cosine_similarity compares two such vectors, or any two number lists.
 * ranking_order turns a score list into an index order. The rest shape the JSON a stage writes. In
 * the retrievers, scores come from cosine_similarity, ranking_order orders them, keep_count cuts
 * the order, and each kept index becomes a ranked_doc. kept_and_discarded instead splits an
 * already ranked array into two channels. The functions share no state.
 */
#include "ranking.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "brenvik/components/helpers.hpp"
#include "brenvik/text/unicode.hpp"

namespace brenvik::components {

std::array<double, 4> char_class_vector(std::string_view text) {
  // Counted as integers (exact), turned into doubles once.
  std::array<std::uint64_t, 4> counts{};
  // Only the ASCII branch steps i by one; for a multi-byte sequence, moving i on is left to
  // decode_utf8. For example "ab" gives 'a' = 97 (97 % 4 = 1) and 'b' = 98 (98 % 4 = 2), so the
  // result is {0, 1, 1, 0}.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++counts[c % 4];
      ++i;
    } else {
      ++counts[text::decode_utf8(text, i) % 4];
    }
  }
  return {static_cast<double>(counts[0]), static_cast<double>(counts[1]), static_cast<double>(counts[2]),
          static_cast<double>(counts[3])};
}

double cosine_similarity(const double* a, std::size_t na, const double* b, std::size_t nb) {
  double dot = 0.0, sa = 0.0, sb = 0.0;
  // Positions past the end of the shorter vector read as 0, so a = {1, 0} and b = {1} give dot 1,
  // sa 1, sb 1 and a cosine of 1.
  const std::size_t n = std::max(na, nb);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = i < na ? a[i] : 0.0;
    const double y = i < nb ? b[i] : 0.0;
    dot += x * y;
    sa += x * x;
    sb += y * y;
  }
  // A zero vector has no direction; returning 0 here also avoids dividing by zero.
  if (sa == 0.0 || sb == 0.0) return 0.0;
  return dot / (std::sqrt(sa) * std::sqrt(sb));
}

std::vector<std::size_t> ranking_order(const std::vector<double>& scores, std::size_t limit) {
  // Higher first with ties in index order, NaN last: that is the positive scores sorted, then
  // every zero in index order, then the negative scores sorted, then every NaN in index order.
  // Only the non-zero scores are sorted, so a mostly zero list (a sparse query) costs one scan.
  using Scored = std::pair<double, std::size_t>;
  std::vector<Scored> positive, negative;
  bool any_zero = false, any_nan = false;
  // NaN fails all three comparisons and lands in the last branch. -0.0 compares equal to 0.0, so
  // it joins the zeros.
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const double s = scores[i];
    if (s > 0.0) {
      positive.emplace_back(s, i);
    } else if (s < 0.0) {
      negative.emplace_back(s, i);
    } else if (s == 0.0) {
      any_zero = true;
    } else {
      any_nan = true;
    }
  }
  // With scores {0.5, 0, 0.9, -1, NaN} and limit 3, the positives give {2, 0}, the zero scan adds
  // 1, and the negatives and NaN get no room: the result is {2, 0, 1}.
  limit = std::min(limit, scores.size());
  std::vector<std::size_t> order;
  order.reserve(limit);
  // Neither group holds NaN, so this comparison is a strict weak order. The index tiebreak makes
  // equal scores keep their input order even under partial_sort, which is not stable.
  auto higher = [](const Scored& a, const Scored& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); };
  auto take_sorted = [&](std::vector<Scored>& group) {
    // order.size() never exceeds limit, because each group adds at most the room left, so this
    // subtraction cannot wrap. Once the order is full, want is 0 and nothing is pushed.
    const std::size_t want = std::min(group.size(), limit - order.size());
    if (want < group.size()) {
      std::partial_sort(group.begin(), group.begin() + static_cast<std::ptrdiff_t>(want), group.end(), higher);
    } else {
      std::sort(group.begin(), group.end(), higher);
    }
    for (std::size_t r = 0; r < want; ++r) order.push_back(group[r].second);
  };
  auto take_in_index_order = [&](auto belongs) {
    // This rescans the whole score list, which is cheaper than storing every zero or NaN index. It
    // stops as soon as the order is full.
    for (std::size_t i = 0; i < scores.size() && order.size() < limit; ++i) {
      if (belongs(scores[i])) order.push_back(i);
    }
  };
  take_sorted(positive);
  if (any_zero) take_in_index_order([](double s) { return s == 0.0; });
  take_sorted(negative);
  if (any_nan) take_in_index_order([](double s) { return std::isnan(s); });
  return order;
}

std::vector<double> numbers_of(const json::Value* value) {
  std::vector<double> out;
  // A null pointer or a non-array gives an empty vector, which cosine_similarity scores as 0
  // against anything.
  if (value == nullptr || !value->is_array()) return out;
  for (const json::Value& e : value->as_array()) {
    if (e.is_number()) out.push_back(e.as_double());
  }
  return out;
}

std::string plain_number_text(double d) {
  // Fixed notation without a precision is the shortest text that reads back as `d`.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(d);
  return std::string(buf, end);
}

json::Value ranked_doc(json::Value id, json::Value content, double score) {
  json::Object doc;
  // The keys go in alphabetical order, so end() is the right hint for each key when the object
  // keeps its keys sorted.
  doc.emplace_hint(doc.end(), "content", std::move(content));
  doc.emplace_hint(doc.end(), "id", std::move(id));
  doc.emplace_hint(doc.end(), "score", score);
  return json::Value(std::move(doc));
}

json::Value provenance_entry(std::string_view stage, std::string version, double score) {
  json::Object entry;
  // The stage name is written twice, as both "algorithm" and "stage".
  entry.emplace("algorithm", std::string(stage));
  entry.emplace("algorithmVersion", std::move(version));
  entry.emplace("score", score);
  entry.emplace("stage", std::string(stage));
  return json::Value(std::move(entry));
}

runtime::Channels kept_and_discarded(const std::string& into, json::Array ranked, std::size_t keep,
                                     std::string_view reason) {
  // One timestamp is taken for the whole call, so every discarded item carries the same
  // "discardedAt".
  const std::string discarded_at = now_millis_text();
  json::Array kept, discarded;
  for (std::size_t r = 0; r < ranked.size(); ++r) {
    json::Value& out = ranked[r];
    if (r < keep) {
      kept.push_back(std::move(out));
      continue;
    }
    // Non-object items go to the discarded list as they are, with no markers.
    if (out.is_object()) {
      out.set("discardedAt", discarded_at);
      out.set("reason", std::string(reason));
    }
    discarded.push_back(std::move(out));
  }
  runtime::Channels writes = channel_update(into, json::Value(std::move(kept)));
  // The discarded channel is written even when empty, for example when keep >= ranked.size().
  writes.insert_or_assign(into + "Discarded", json::Value(std::move(discarded)));
  return writes;
}

}  // namespace brenvik::components
