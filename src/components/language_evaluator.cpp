// languageDetector and evaluator: texts scored by their word tokens.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/components/helpers.hpp"
#include "brenvik/components/params.hpp"
#include "brenvik/text/unicode.hpp"
#include "brenvik/text/words.hpp"
#include "family.hpp"
#include "term_table.hpp"

namespace brenvik::components {
namespace {

// Kind names, used both as registry keys and as the kind in parameter error messages.
constexpr std::string_view kLanguageDetector = "languageDetector";
constexpr std::string_view kEvaluator = "evaluator";

// One language: the code the detector reports and exactly eight stop words. A word may sit in
// several lists ("la", "un", "una").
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

// The languages (as bits, in table order) whose stop words hold `token`.
unsigned stop_word_languages(std::string_view token) {
  // No stop word is longer than five bytes; most tokens are rejected on length alone.
  if (token.size() > 5) return 0;
  // Bit l set means kStopWords[l] lists the token; e.g. "la" sets bits 1, 2 and 4 (fr, es, it),
  // giving 22. Comparison is byte-exact.
  unsigned mask = 0;
  for (std::size_t l = 0; l < kStopWords.size(); ++l) {
    for (std::string_view w : kStopWords[l].words) {
      if (token == w) {
        // Stops scanning this language at its first match, so a language adds at most one bit per
        // token.
        mask |= 1u << l;
        break;
      }
    }
  }
  return mask;
}

// Reads text from `from`, writes a language code to `into` and, when asked, the winner's share of
// all stop-word hits to confidence_into.
struct LanguageDetector {
  std::string from;
  std::string into;
  std::optional<std::string> confidence_into;

  runtime::Channels run(const runtime::Channels& channels) const {
    // count_term_matches for all five languages in one pass: a token adds one to each language
    // whose list holds it.
    std::array<std::size_t, kStopWords.size()> hits{};
    std::string storage;
    text::for_each_word(channel_text(channels, from, storage), [&](std::string_view token) {
      // mask &= mask - 1 clears the lowest set bit and __builtin_ctz gives its index, so each
      // matching language gets one hit. The loop stops at zero, so ctz never sees zero.
      for (unsigned mask = stop_word_languages(token); mask != 0; mask &= mask - 1) ++hits[__builtin_ctz(mask)];
    });
    std::size_t total = 0;
    std::size_t best = 0;
    // Stays "und" when no token is a stop word, since no count then exceeds zero.
    std::string_view code = "und";
    for (std::size_t l = 0; l < kStopWords.size(); ++l) {
      total += hits[l];
      // Strict > keeps the earlier language on a tie: "la la" gives fr, es and it 2 each, and fr
      // wins.
      if (hits[l] > best) {
        best = hits[l];
        code = kStopWords[l].code;
      }
    }
    runtime::Channels writes = channel_update(into, json::Value(code));
    if (confidence_into) {
      // total counts a token once per language it matches. E.g. "the la" gives en 1, fr 1, es 1,
      // it 1; en wins with 1/4 = 0.25. No hits gives 0 instead of dividing by zero.
      double confidence = total == 0 ? 0.0 : static_cast<double>(best) / static_cast<double>(total);
      writes.insert_or_assign(*confidence_into, json::Value(confidence));
    }
    return writes;
  }
};

BuildResult build_language_detector(const json::Value& params) {
  COMPONENT_READ(from, param_required_str(kLanguageDetector, params, "from"));
  COMPONENT_READ(into, param_required_str(kLanguageDetector, params, "into"));
  COMPONENT_READ(confidence_into, param_optional_str(kLanguageDetector, params, "confidenceInto"));
  return make_component(LanguageDetector{std::move(from), std::move(into), std::move(confidence_into)});
}

enum class Metric { TokenF1, Overlap, Exact };

// 1.0 only when the trimmed texts are equal byte for byte, else 0.0.
double exact_score(std::string_view expected, std::string_view actual) {
  return text::trim(expected) == text::trim(actual) ? 1.0 : 0.0;
}

// Shared distinct tokens over all distinct tokens. E.g. "a b" against "b c": both 1, either 2 + 2
// - 1 = 3, score 1/3. Two empty texts score 1.0, and one empty text scores 0.
double overlap_score(std::string_view expected, std::string_view actual) {
  TermTable e, a;
  text::for_each_word(expected, [&](std::string_view t) { e.intern(t); });
  std::size_t both = 0;
  text::for_each_word(actual, [&](std::string_view t) {
    bool added;
    a.intern(t, added);
    // `added` keeps a repeated actual token from counting twice.
    if (added && e.find(t) != TermTable::kNone) ++both;
  });
  if (e.size() == 0 && a.size() == 0) return 1.0;
  std::size_t either = e.size() + a.size() - both;
  return static_cast<double>(both) / static_cast<double>(either);
}

// Counts repeats: common is the size of the multiset intersection. E.g. expected "a a b", actual
// "a c": common 1, precision 1/2, recall 1/3, F1 = 2·(1/6)/(5/6) = 0.4.
double token_f1_score(std::string_view expected, std::string_view actual) {
  // How many of each distinct expected token are left to match, by term id.
  TermTable e;
  std::vector<std::size_t> remaining;
  std::size_t e_count = 0;
  text::for_each_word(expected, [&](std::string_view t) {
    ++e_count;
    bool added;
    const std::uint32_t id = e.intern(t, added);
    // remaining is indexed by term id, so it grows by one slot exactly when a new term is
    // interned.
    if (added) remaining.push_back(0);
    ++remaining[id];
  });
  std::size_t a_count = 0, common = 0;
  text::for_each_word(actual, [&](std::string_view t) {
    ++a_count;
    const std::uint32_t id = e.find(t);
    if (id != TermTable::kNone && remaining[id] > 0) {
      --remaining[id];
      ++common;
    }
  });
  // An empty expected text matches only an empty actual text. The common == 0 check below also
  // avoids 0/0 in precision + recall.
  if (e_count == 0) return a_count == 0 ? 1.0 : 0.0;
  if (a_count == 0) return 0.0;
  if (common == 0) return 0.0;
  double precision = static_cast<double>(common) / static_cast<double>(a_count);
  double recall = static_cast<double>(common) / static_cast<double>(e_count);
  return 2.0 * precision * recall / (precision + recall);
}

struct Evaluator {
  std::string expected_from;
  std::string actual_from;
  std::string into;
  Metric metric = Metric::TokenF1;
  std::optional<std::string> pass_into;
  double threshold = 0.5;

  // Each text gets its own storage string, since both views must stay valid together.
  runtime::Channels run(const runtime::Channels& channels) const {
    std::string expected_storage, actual_storage;
    const std::string_view expected = channel_text(channels, expected_from, expected_storage);
    const std::string_view actual = channel_text(channels, actual_from, actual_storage);
    double score = 0.0;
    switch (metric) {
      case Metric::TokenF1: score = token_f1_score(expected, actual); break;
      case Metric::Overlap: score = overlap_score(expected, actual); break;
      case Metric::Exact: score = exact_score(expected, actual); break;
    }
    runtime::Channels writes = channel_update(into, json::Value(score));
    // Passing is score >= threshold (default 0.5): an F1 of 0.4 fails, and an overlap of exactly
    // 0.5 passes.
    if (pass_into) writes.insert_or_assign(*pass_into, json::Value(score >= threshold));
    return writes;
  }
};

BuildResult build_evaluator(const json::Value& params) {
  COMPONENT_READ(expected_from, param_required_str(kEvaluator, params, "expectedFrom"));
  COMPONENT_READ(actual_from, param_required_str(kEvaluator, params, "actualFrom"));
  COMPONENT_READ(into, param_required_str(kEvaluator, params, "into"));
  COMPONENT_READ(metric_name, param_optional_str(kEvaluator, params, "metric"));
  COMPONENT_READ(pass_into, param_optional_str(kEvaluator, params, "passInto"));
  COMPONENT_READ(threshold, param_optional_number(kEvaluator, params, "threshold"));

  // Defaults to tokenF1. An unknown name is rejected when the component is built, so run never
  // sees one.
  std::string name = metric_name.value_or("tokenF1");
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
  return make_component(Evaluator{std::move(expected_from), std::move(actual_from), std::move(into), metric,
                                  std::move(pass_into), threshold.value_or(0.5)});
}

// Maps each kind name to its builder; handed out through language_evaluator_kinds.
constexpr KindEntry kLanguageEvaluatorKinds[] = {
    {kLanguageDetector, build_language_detector},
    {kEvaluator, build_evaluator},
};

}  // namespace

std::span<const KindEntry> language_evaluator_kinds() { return kLanguageEvaluatorKinds; }

}  // namespace brenvik::components
