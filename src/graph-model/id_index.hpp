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
  }

  // The number of `id`, and true when it is new (it got the next number).
  std::pair<std::uint32_t, bool> add(std::string_view id) {
    std::size_t h = std::hash<std::string_view>{}(id);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.number == kNone) {
        std::uint32_t number = static_cast<std::uint32_t>(size_++);
        s = Slot{h, id, number};
        if (size_ * 2 > slots_.size()) grow();
        return {number, true};
      }
      if (s.hash == h && s.id == id) return {s.number, false};
    }
  }

  // The number of `id`, or kNone when it was never added.
  std::uint32_t find(std::string_view id) const {
    std::size_t h = std::hash<std::string_view>{}(id);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.number == kNone) return kNone;
      if (s.hash == h && s.id == id) return s.number;
    }
  }

  // How many distinct ids were added.
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::string_view id;
    std::uint32_t number = kNone;
  };
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.number == kNone) continue;
      std::size_t i = s.hash & mask_;
      while (slots_[i].number != kNone) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace brenvik::graph
