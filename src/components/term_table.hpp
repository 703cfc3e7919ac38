#pragma once
// A flat table of distinct terms: each term added gets the next id (0, 1, 2, ...), its bytes
// stored once in one arena, found again by open addressing on a hash. The kinds that score by
// words intern tokens here and keep counts and postings in arrays indexed by term id.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::components {

class TermTable {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  std::size_t size() const noexcept { return offsets_.size() - 1; }

  // The id of `term`, or kNone when it was never added.
  std::uint32_t find(std::string_view term) const noexcept {
    if (slots_.empty()) return kNone;
    const std::uint64_t h = hash(term);
    for (std::size_t s = h & mask_;; s = (s + 1) & mask_) {
      const std::uint64_t slot = slots_[s];
      if (slot == 0) return kNone;
      if (matches(slot, h, term)) return static_cast<std::uint32_t>(slot) - 1;
    }
  }

  // The id of `term`, adding it when new; `added` tells which.
  std::uint32_t intern(std::string_view term, bool& added) {
    if ((size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t h = hash(term);
    std::size_t s = h & mask_;
    for (;; s = (s + 1) & mask_) {
      const std::uint64_t slot = slots_[s];
      if (slot == 0) break;
      if (matches(slot, h, term)) {
        added = false;
        return static_cast<std::uint32_t>(slot) - 1;
      }
    }
    const auto id = static_cast<std::uint32_t>(size());
    slots_[s] = (h & kHashBits) | (static_cast<std::uint64_t>(id) + 1);
    bytes_.append(term);
    offsets_.push_back(bytes_.size());
    added = true;
    return id;
  }
  std::uint32_t intern(std::string_view term) {
    bool added;
    return intern(term, added);
  }

  std::string_view term(std::uint32_t id) const noexcept {
    return std::string_view(bytes_).substr(offsets_[id], offsets_[id + 1] - offsets_[id]);
  }

 private:
  // A slot holds the hash's upper 32 bits beside id + 1; 0 is an empty slot.
  static constexpr std::uint64_t kHashBits = 0xFFFFFFFF00000000ull;

  static std::uint64_t mix(std::uint64_t h) noexcept {
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
  }
  static std::uint64_t hash(std::string_view s) noexcept {
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xFF51AFD7ED558CCDull);
    while (n >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      h = mix(h ^ w);
      p += 8;
      n -= 8;
    }
    std::uint64_t w = 0;
    if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      w = (static_cast<std::uint64_t>(a) << 32) | b;
    } else if (n > 0) {
      w = (static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
          (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) | static_cast<unsigned char>(p[n - 1]);
    }
    return mix(h ^ w);
  }

  bool matches(std::uint64_t slot, std::uint64_t h, std::string_view term) const noexcept {
    if ((slot & kHashBits) != (h & kHashBits)) return false;
    return this->term(static_cast<std::uint32_t>(slot) - 1) == term;
  }

  void grow() {
    const std::size_t cap = slots_.empty() ? 64 : slots_.size() * 2;
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(cap, 0);
    mask_ = cap - 1;
    for (const std::uint64_t slot : old) {
      if (slot == 0) continue;
      const std::string_view t = term(static_cast<std::uint32_t>(slot) - 1);
      std::size_t s = hash(t) & mask_;
      while (slots_[s] != 0) s = (s + 1) & mask_;
      slots_[s] = slot;
    }
  }

  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
  std::string bytes_;
  std::vector<std::size_t> offsets_{0};
};

}  // namespace brenvik::components
