#include "ranking.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "brenvik/components/helpers.hpp"
#include "brenvik/text/unicode.hpp"

namespace brenvik::components {

std::array<double, 4> char_class_vector(std::string_view text) {
  std::array<double, 4> v{};
  for (std::size_t i = 0; i < text.size();) v[text::decode_utf8(text, i) % 4] += 1.0;
  return v;
}

double cosine_similarity(const double* a, std::size_t na, const double* b, std::size_t nb) {
  double dot = 0.0, sa = 0.0, sb = 0.0;
  const std::size_t n = std::max(na, nb);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = i < na ? a[i] : 0.0;
    const double y = i < nb ? b[i] : 0.0;
    dot += x * y;
    sa += x * x;
    sb += y * y;
  }
  if (sa == 0.0 || sb == 0.0) return 0.0;
  return dot / (std::sqrt(sa) * std::sqrt(sb));
}

std::vector<std::size_t> ranking_order(const std::vector<double>& scores) {
  std::vector<std::size_t> order(scores.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const double a = scores[x], b = scores[y];
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a > b;
  });
  return order;
}

std::vector<double> numbers_of(const json::Value* value) {
  std::vector<double> out;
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

json::Value ranked_doc(std::string id, std::string content, double score) {
  json::Object doc;
  doc.emplace("content", std::move(content));
  doc.emplace("id", std::move(id));
  doc.emplace("score", score);
  return json::Value(std::move(doc));
}

json::Value provenance_entry(std::string_view stage, std::string version, double score) {
  json::Object entry;
  entry.emplace("algorithm", std::string(stage));
  entry.emplace("algorithmVersion", std::move(version));
  entry.emplace("score", score);
  entry.emplace("stage", std::string(stage));
  return json::Value(std::move(entry));
}

runtime::Channels kept_and_discarded(const std::string& into, json::Array ranked, std::size_t keep,
                                     std::string_view reason) {
  const std::string discarded_at = now_millis_text();
  json::Array kept, discarded;
  for (std::size_t r = 0; r < ranked.size(); ++r) {
    json::Value& out = ranked[r];
    if (r < keep) {
      kept.push_back(std::move(out));
      continue;
    }
    if (out.is_object()) {
      out.set("discardedAt", discarded_at);
      out.set("reason", std::string(reason));
    }
    discarded.push_back(std::move(out));
  }
  runtime::Channels writes = channel_update(into, json::Value(std::move(kept)));
  writes.insert_or_assign(into + "Discarded", json::Value(std::move(discarded)));
  return writes;
}

}  // namespace brenvik::components
