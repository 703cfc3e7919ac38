// councilAnonymize and councilAggregate: members' answers shuffled behind neutral labels for
// blind review, and the reviews' label mentions counted back into a ranking.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/components/helpers.hpp"
#include "brenvik/components/params.hpp"
#include "brenvik/text/case.hpp"
#include "family.hpp"

namespace brenvik::components {
namespace {

constexpr std::string_view kCouncilAnonymize = "councilAnonymize";
constexpr std::string_view kCouncilAggregate = "councilAggregate";

// A member's text: a string as is, an object's string "content" or else its string "output";
// anything else (an agent result included) reads as empty.
std::string review_text(const runtime::Channels& channels, std::string_view name) {
  auto it = channels.find(name);
  if (it == channels.end()) return {};
  const json::Value& v = it->second;
  if (v.is_string()) return std::string(v.as_string());
  for (std::string_view key : {"content", "output"}) {
    const json::Value* m = v.find(key);
    if (m && m->is_string()) return std::string(m->as_string());
  }
  return {};
}

// 32-bit FNV-1a of "{seed}:{name}": the member's place depends on these alone.
std::uint32_t shuffle_key(std::string_view seed, std::string_view name) {
  std::uint32_t h = 2166136261u;
  auto feed = [&h](std::string_view bytes) {
    for (unsigned char b : bytes) {
      h ^= b;
      h *= 16777619u;
    }
  };
  feed(seed);
  feed(":");
  feed(name);
  return h;
}

// Positions 0 to 25 become A to Z; later ones become M plus the number, so 26 gives M26.
std::string label_for(std::size_t position) {
  if (position <= 25) return std::string(1, static_cast<char>('A' + position));
  return "M" + std::to_string(position);
}

struct Member {
  std::uint32_t key;
  std::string name;
  std::string text;
};

// Ties on the hash fall back to the name, so the order does not depend on fromChannels order
// except among repeated names.
bool seeded_order_less(const Member& a, const Member& b) {
  if (a.key != b.key) return a.key < b.key;
  return a.name < b.name;
}

struct CouncilAnonymize {
  std::string into;
  std::string seed;
  std::vector<std::string> from_channels;

  // Each member's place comes from hashing the seed with its channel name. The same seed and names
  // therefore give the same labels whatever the content, and memberId maps each label back to its
  // channel.
  runtime::Channels run(const runtime::Channels& channels) const {
    std::vector<Member> members;
    members.reserve(from_channels.size());
    for (const std::string& name : from_channels) {
      members.push_back(Member{shuffle_key(seed, name), name, review_text(channels, name)});
    }
    std::stable_sort(members.begin(), members.end(), seeded_order_less);
    json::Array candidates;
    for (std::size_t p = 0; p < members.size(); ++p) {
      json::Object c;
      c.emplace("content", std::move(members[p].text));
      c.emplace("label", label_for(p));
      c.emplace("memberId", std::move(members[p].name));
      candidates.emplace_back(std::move(c));
    }
    return channel_update(into, json::Value(std::move(candidates)));
  }
};

// Without a seed, the fixed seed council is used.
BuildResult build_council_anonymize(const json::Value& params) {
  COMPONENT_READ(into, param_required_str(kCouncilAnonymize, params, "into"));
  COMPONENT_READ(seed, param_optional_str(kCouncilAnonymize, params, "seed"));
  COMPONENT_READ(from_channels, param_string_array(kCouncilAnonymize, params, "fromChannels"));
  return make_component(
      CouncilAnonymize{std::move(into), seed.value_or("council"), std::move(from_channels)});
}

struct CouncilAggregate {
  std::string into;
  std::string field_from;
  std::vector<std::string> reviews_from;

  // Within one review, the label mentioned k-th among n distinct mentioned labels gets n - k + 1
  // points. Labels are then sorted by total, highest first, with ties broken by label. Example:
  // with labels A, B and C, the review "C over A" gives C 2 and A 1, so the output is C, A, B.
  runtime::Channels run(const runtime::Channels& channels) const {
    std::vector<std::string> labels;
    for (const json::Value& c : channel_list(channels, field_from)) {
      const json::Value* label = c.find("label");
      if (label && label->is_string()) labels.push_back(std::string(label->as_string()));
    }
    std::map<std::string, double, std::less<>> score;
    for (const std::string& l : labels) score.emplace(l, 0.0);

    for (const std::string& name : reviews_from) {
      std::string upper = text::to_upper(review_text(channels, name));
      std::vector<std::string_view> ranking;
      std::set<std::string_view> taken;
      bool in_word = false;
      for (std::size_t i = 0; i < upper.size(); ++i) {
        char c = upper[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        // At the start of each word, that word's first letter alone is looked up as a label. Only
        // the first mention of each label in a review counts.
        if (letter && !in_word) {
          std::string_view first(&upper[i], 1);
          auto known = score.find(first);
          if (known != score.end() && taken.insert(known->first).second) ranking.push_back(known->first);
        }
        in_word = letter;
      }
      const std::size_t n = ranking.size();
      // The lookup cannot miss, because ranking holds views of the map's own keys.
      for (std::size_t i = 0; i < n; ++i) score.find(ranking[i])->second += static_cast<double>(n - i);
    }

    std::stable_sort(labels.begin(), labels.end(), [&](const std::string& a, const std::string& b) {
      double sa = score.find(a)->second;
      double sb = score.find(b)->second;
      if (sa != sb) return sa > sb;
      return a < b;
    });
    json::Array out;
    for (std::string& l : labels) out.emplace_back(std::move(l));
    return channel_update(into, json::Value(std::move(out)));
  }
};

BuildResult build_council_aggregate(const json::Value& params) {
  COMPONENT_READ(into, param_required_str(kCouncilAggregate, params, "into"));
  COMPONENT_READ(field_from, param_required_str(kCouncilAggregate, params, "fieldFrom"));
  COMPONENT_READ(reviews_from, param_string_array(kCouncilAggregate, params, "reviewsFrom"));
  return make_component(CouncilAggregate{std::move(into), std::move(field_from), std::move(reviews_from)});
}

constexpr KindEntry kCouncilKinds[] = {
    {kCouncilAnonymize, build_council_anonymize},
    {kCouncilAggregate, build_council_aggregate},
};

}  // namespace

std::span<const KindEntry> council_kinds() { return kCouncilKinds; }

}  // namespace brenvik::components
