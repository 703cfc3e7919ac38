// languageDetector and evaluator: texts scored by their word tokens.
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/components/helpers.hpp"
#include "brenvik/components/params.hpp"
#include "brenvik/text/unicode.hpp"
#include "family.hpp"

namespace brenvik::components {
namespace {

constexpr std::string_view kLanguageDetector = "languageDetector";
constexpr std::string_view kEvaluator = "evaluator";

struct StopWords {
  std::string_view code;
  std::array<std::string_view, 8> words;
};

// Table order decides ties.
constexpr std::array<StopWords, 5> kStopWords = {{
    {"en", {"the", "and", "is", "of", "to", "in", "that", "it"}},
    {"fr", {"le", "la", "les", "et", "est", "un", "une", "des"}},
    {"es", {"el", "la", "los", "y", "es", "un", "una", "de"}},
    {"de", {"der", "die", "das", "und", "ist", "ein", "eine", "nicht"}},
    {"it", {"il", "la", "che", "di", "e", "un", "una", "per"}},
}};

std::size_t count_term_matches(const std::vector<std::string>& tokens, const StopWords& lang) {
  std::size_t hits = 0;
  for (const std::string& t : tokens) {
    for (std::string_view w : lang.words) {
      if (t == w) {
        ++hits;
        break;
      }
    }
  }
  return hits;
}

struct LanguageDetector {
  std::string from;
  std::string into;
  std::optional<std::string> confidence_into;

  runtime::Channels run(const runtime::Channels& channels) const {
    std::vector<std::string> tokens = tokenize(value_as_text(channel_value(channels, from)));
    std::size_t total = 0;
    std::size_t best = 0;
    std::string_view code = "und";
    for (const StopWords& lang : kStopWords) {
      std::size_t hits = count_term_matches(tokens, lang);
      total += hits;
      if (hits > best) {
        best = hits;
        code = lang.code;
      }
    }
    runtime::Channels writes = channel_update(into, json::Value(code));
    if (confidence_into) {
      double confidence = total == 0 ? 0.0 : static_cast<double>(best) / static_cast<double>(total);
      writes.insert_or_assign(*confidence_into, json::Value(confidence));
    }
    return writes;
  }
};

BuildResult build_language_detector(const json::Value& params) {
  auto from = param_required_str(kLanguageDetector, params, "from");
  if (!from) return std::unexpected(from.error());
  auto into = param_required_str(kLanguageDetector, params, "into");
  if (!into) return std::unexpected(into.error());
  auto confidence_into = param_optional_str(kLanguageDetector, params, "confidenceInto");
  if (!confidence_into) return std::unexpected(confidence_into.error());
  return make_component(LanguageDetector{std::move(*from), std::move(*into), std::move(*confidence_into)});
}

enum class Metric { TokenF1, Overlap, Exact };

double exact_score(std::string_view expected, std::string_view actual) {
  return text::trim(expected) == text::trim(actual) ? 1.0 : 0.0;
}

double overlap_score(std::string_view expected, std::string_view actual) {
  std::vector<std::string> e_tokens = tokenize(expected);
  std::vector<std::string> a_tokens = tokenize(actual);
  std::set<std::string> e(e_tokens.begin(), e_tokens.end());
  std::set<std::string> a(a_tokens.begin(), a_tokens.end());
  if (e.empty() && a.empty()) return 1.0;
  std::size_t both = 0;
  for (const std::string& t : a) both += e.count(t);
  std::size_t either = e.size() + a.size() - both;
  return static_cast<double>(both) / static_cast<double>(either);
}

double token_f1_score(std::string_view expected, std::string_view actual) {
  std::vector<std::string> e = tokenize(expected);
  std::vector<std::string> a = tokenize(actual);
  if (e.empty()) return a.empty() ? 1.0 : 0.0;
  if (a.empty()) return 0.0;
  std::map<std::string, std::size_t, std::less<>> remaining;
  for (const std::string& t : e) ++remaining[t];
  std::size_t common = 0;
  for (const std::string& t : a) {
    auto it = remaining.find(t);
    if (it != remaining.end() && it->second > 0) {
      --it->second;
      ++common;
    }
  }
  if (common == 0) return 0.0;
  double precision = static_cast<double>(common) / static_cast<double>(a.size());
  double recall = static_cast<double>(common) / static_cast<double>(e.size());
  return 2.0 * precision * recall / (precision + recall);
}

struct Evaluator {
  std::string expected_from;
  std::string actual_from;
  std::string into;
  Metric metric = Metric::TokenF1;
  std::optional<std::string> pass_into;
  double threshold = 0.5;

  runtime::Channels run(const runtime::Channels& channels) const {
    std::string expected = value_as_text(channel_value(channels, expected_from));
    std::string actual = value_as_text(channel_value(channels, actual_from));
    double score = 0.0;
    switch (metric) {
      case Metric::TokenF1: score = token_f1_score(expected, actual); break;
      case Metric::Overlap: score = overlap_score(expected, actual); break;
      case Metric::Exact: score = exact_score(expected, actual); break;
    }
    runtime::Channels writes = channel_update(into, json::Value(score));
    if (pass_into) writes.insert_or_assign(*pass_into, json::Value(score >= threshold));
    return writes;
  }
};

BuildResult build_evaluator(const json::Value& params) {
  auto expected_from = param_required_str(kEvaluator, params, "expectedFrom");
  if (!expected_from) return std::unexpected(expected_from.error());
  auto actual_from = param_required_str(kEvaluator, params, "actualFrom");
  if (!actual_from) return std::unexpected(actual_from.error());
  auto into = param_required_str(kEvaluator, params, "into");
  if (!into) return std::unexpected(into.error());
  auto metric_name = param_optional_str(kEvaluator, params, "metric");
  if (!metric_name) return std::unexpected(metric_name.error());
  auto pass_into = param_optional_str(kEvaluator, params, "passInto");
  if (!pass_into) return std::unexpected(pass_into.error());
  auto threshold = param_optional_number(kEvaluator, params, "threshold");
  if (!threshold) return std::unexpected(threshold.error());

  std::string name = metric_name->value_or("tokenF1");
  Metric metric;
  if (name == "tokenF1") {
    metric = Metric::TokenF1;
  } else if (name == "overlap") {
    metric = Metric::Overlap;
  } else if (name == "exact") {
    metric = Metric::Exact;
  } else {
    return std::unexpected(ComponentError::invalid_param(
        kEvaluator, "metric", "expected \"tokenF1\", \"overlap\" or \"exact\", got \"" + name + "\""));
  }
  return make_component(Evaluator{std::move(*expected_from), std::move(*actual_from), std::move(*into), metric,
                                  std::move(*pass_into), threshold->value_or(0.5)});
}

constexpr KindEntry kLanguageEvaluatorKinds[] = {
    {kLanguageDetector, build_language_detector},
    {kEvaluator, build_evaluator},
};

}  // namespace

std::span<const KindEntry> language_evaluator_kinds() { return kLanguageEvaluatorKinds; }

}  // namespace brenvik::components
