#pragma once
// Ids of one graph numbered 0, 1, 2, ... in the order they are first added, in one flat
// open-addressing table: one probe sequence per operation and no allocation per id, so that
// the checks of a large graph stay linear in practice as well as in theory. The ids are views
// into the caller's graph, which must outlive the index. Not for several threads at once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvik::graph {

class IdIndex {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // Room for about `expected` ids before the table grows.
  explicit IdIndex(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
    slots_.resize(cap);
    mask_ = cap - 1;
    ids_.reserve(expected);
  }

  // The number of `id`, and true when it is new (it got the next number).
  std::pair<std::uint32_t, bool> add(std::string_view id) {
    std::size_t h = std::hash<std::string_view>{}(id);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.number == kNone) {
        auto number = static_cast<std::uint32_t>(ids_.size());
        s = Slot{tag_of(h), number};
        ids_.push_back(id);
        if (ids_.size() * 2 > slots_.size()) grow();
        return {number, true};
      }
      if (s.tag == tag_of(h) && ids_[s.number] == id) return {s.number, false};
    }
  }

  // The number of `id`, or kNone when it was never added.
  std::uint32_t find(std::string_view id) const {
    std::size_t h = std::hash<std::string_view>{}(id);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.number == kNone) return kNone;
      if (s.tag == tag_of(h) && ids_[s.number] == id) return s.number;
    }
  }

  // How many distinct ids were added.
  std::size_t size() const { return ids_.size(); }

 private:
  // A slot holds the id's number and the high half of its hash (the low bits chose the
  // slot), which settles most mismatches without reading the id: eight bytes a slot keep
  // the table of a large graph small.
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t number = kNone;
  };
  static std::uint32_t tag_of(std::size_t hash) { return static_cast<std::uint32_t>(std::uint64_t{hash} >> 32); }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.number == kNone) continue;
      std::size_t i = std::hash<std::string_view>{}(ids_[s.number]) & mask_;
      while (slots_[i].number != kNone) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::string_view> ids_;  // by number
  std::size_t mask_ = 0;
};

}  // namespace brenvik::graph
