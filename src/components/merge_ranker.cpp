// mergeRanker: reciprocal rank fusion of several ranked lists, matched by an id member.
#include <memory>

#include "brenvik/components/helpers.hpp"
#include "brenvik/components/params.hpp"
#include "family.hpp"
#include "ranking.hpp"
#include "term_table.hpp"

namespace brenvik::components {
namespace {

// With this constant, the item at zero-based index i of a list contributes 1/(i + 60).
constexpr double kDefaultRrfK = 60.0;

// Fuses the arrays named in from_channels. An item is matched by the text of its id_key member, or
// by its whole text when that member is missing.
struct MergeRanker {
  std::optional<std::uint64_t> k;
  std::string id_key;
  std::string into;
  // Held through a shared pointer to const, so copies of a MergeRanker share one list.
  std::shared_ptr<const std::vector<std::string>> from_channels;
  double rrf_k = kDefaultRrfK;

  // One fused id, in first-seen order.
  struct Fused {
    double score = 0.0;
    json::Value first;
    json::Array provenance;
  };

  runtime::Channels run(const runtime::Channels& channels) const {
    TermTable index_of;  // id text -> first-seen position (ids are handed out in that order)
    std::vector<Fused> fused;
    std::string storage;
    for (const std::string& name : *from_channels) {
      const json::Array* list = channel_array(channels, name);
      // A named channel that holds no array is skipped rather than failing the run.
      if (list == nullptr) continue;
      const json::Array& items = *list;
      for (std::size_t i = 0; i < items.size(); ++i) {
        const json::Value& item = items[i];
        const json::Value* member = item.find(id_key);
        bool added;
        // Slots are first-seen positions, so `fused` gains an entry exactly when intern adds a new
        // id.
        const std::uint32_t slot = index_of.intern(text_of(member != nullptr ? *member : item, storage), added);
        // The first occurrence becomes the output item; later ones add only score and provenance.
        if (added) fused.push_back(Fused{0.0, item, {}});
        Fused& f = fused[slot];
        // Scores add across lists, and within one list when an id repeats. E.g. an id at index 0
        // in one list and index 2 in another, with rrf_k 60, scores 1/60 + 1/62 ≈ 0.0328.
        f.score += 1.0 / (static_cast<double>(i) + rrf_k);
        if (const json::Value* prov = item.find("provenance"); prov != nullptr && prov->is_array()) {
          for (const json::Value& entry : prov->as_array()) f.provenance.push_back(entry);
        }
      }
    }
    std::vector<double> scores;
    scores.reserve(fused.size());
    for (const Fused& f : fused) scores.push_back(f.score);
    const auto order = ranking_order(scores);
    const std::string version = "k=" + plain_number_text(rrf_k);
    json::Array ranked;
    ranked.reserve(order.size());
    for (const std::size_t i : order) {
      Fused& f = fused[i];
      json::Value out = std::move(f.first);
      // Non-object items are ranked by score but get no score or provenance members.
      if (out.is_object()) {
        out.set("score", f.score);
        f.provenance.push_back(provenance_entry("rrf", version, f.score));
        out.set("provenance", json::Value(std::move(f.provenance)));
      }
      ranked.push_back(std::move(out));
    }
    // Without k every item is kept. Otherwise items past keep_count go to the discarded side with
    // reason "rrf_rank_below_k".
    const std::size_t keep = k ? keep_count(*k, order.size()) : order.size();
    return kept_and_discarded(into, std::move(ranked), keep, "rrf_rank_below_k");
  }
};

// "into" and "fromChannels" are required; idKey defaults to "id" and rrfK to 60.
BuildResult build_merge_ranker(const json::Value& params) {
  constexpr std::string_view kKind = "mergeRanker";
  COMPONENT_READ(into, param_required_str(kKind, params, "into"));
  COMPONENT_READ(id_key, param_optional_str(kKind, params, "idKey"));
  COMPONENT_READ(k, param_optional_uint(kKind, params, "k"));
  COMPONENT_READ(rrf_k, param_optional_number(kKind, params, "rrfK"));
  COMPONENT_READ(from_channels, param_string_array(kKind, params, "fromChannels"));
  return make_component(MergeRanker{k, id_key.value_or("id"), std::move(into),
                                    std::make_shared<const std::vector<std::string>>(std::move(from_channels)),
                                    rrf_k.value_or(kDefaultRrfK)});
}

constexpr KindEntry kKinds[] = {
    {"mergeRanker", &build_merge_ranker},
};

}  // namespace

std::span<const KindEntry> merge_ranker_kinds() { return kKinds; }

}  // namespace brenvik::components
