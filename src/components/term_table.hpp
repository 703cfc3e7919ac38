#pragma once
// A flat table of distinct terms: each term added gets the next id (0, 1, 2, ...), its bytes
// stored once in one arena, found again by open addressing on a hash. The lookups are forced
// inline: they run once per word of a text, and a call costs about as much as the lookup. The kinds that score by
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
  [[gnu::always_inline]] std::uint32_t find(std::string_view term) const noexcept {
    if (slots_.empty()) return kNone;
    const Key key = key_of(term);
    for (std::size_t s = key.hash & mask_;; s = (s + 1) & mask_) {
      const Slot& slot = slots_[s];
      if (slot.id_plus1 == 0) return kNone;
      if (matches(slot, key, term)) return slot.id_plus1 - 1;
    }
  }

  // The id of `term`, adding it when new; `added` tells which.
  [[gnu::always_inline]] std::uint32_t intern(std::string_view term, bool& added) {
    const Key key = key_of(term);
    if (!slots_.empty()) {
      for (std::size_t s = key.hash & mask_;; s = (s + 1) & mask_) {
        const Slot& slot = slots_[s];
        if (slot.id_plus1 == 0) break;
        if (matches(slot, key, term)) {
          added = false;
          return slot.id_plus1 - 1;
        }
      }
    }
    added = true;
    return add(term, key);
  }
  std::uint32_t intern(std::string_view term) {
    bool added;
    return intern(term, added);
  }

  std::string_view term(std::uint32_t id) const noexcept {
    return std::string_view(bytes_).substr(offsets_[id], offsets_[id + 1] - offsets_[id]);
  }

 private:
  // A term of up to 8 bytes is matched in its slot alone: its bytes, zero-padded, are the
  // slot's word and its length is in the tag. Longer terms compare against the arena.
  struct Slot {
    std::uint64_t word;
    std::uint32_t tag;       // upper hash bits, the low 4 bits the length (15: longer than 8)
    std::uint32_t id_plus1;  // 0: empty
  };
  struct Key {
    std::uint64_t hash;
    std::uint64_t word;
    std::uint32_t tag;
  };

  [[gnu::always_inline]] static std::uint64_t mix(std::uint64_t h) noexcept {
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
  }
  [[gnu::always_inline]] static std::uint64_t load(const char* p, std::size_t n) noexcept {  // n <= 8, zero-padded
    if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      return static_cast<std::uint64_t>(a) | (static_cast<std::uint64_t>(b) << ((n - 4) * 8));
    }
    if (n == 0) return 0;
    const auto at = [&](std::size_t k) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[k])) << (8 * k); };
    return at(0) | at(n / 2) | at(n - 1);
  }
  [[gnu::always_inline]] static Key key_of(std::string_view s) noexcept {
    const char* p = s.data();
    std::size_t n = s.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xFF51AFD7ED558CCDull);
    if (n <= 8) {
      const std::uint64_t w = load(p, n);
      h = mix(h ^ w);
      return Key{h, w, static_cast<std::uint32_t>((h >> 32) & ~0xFull) | static_cast<std::uint32_t>(n)};
    }
    while (n > 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      h = mix(h ^ w);
      p += 8;
      n -= 8;
    }
    h = mix(h ^ load(p, n));
    return Key{h, 0, static_cast<std::uint32_t>((h >> 32) | 0xFull)};
  }

  // Adds a term known to be absent.
  [[gnu::noinline]] std::uint32_t add(std::string_view term, const Key& key) {
    if ((size() + 1) * 2 > slots_.size()) grow();
    std::size_t s = key.hash & mask_;
    while (slots_[s].id_plus1 != 0) s = (s + 1) & mask_;
    const auto id = static_cast<std::uint32_t>(size());
    slots_[s] = Slot{key.word, key.tag, id + 1};
    bytes_.append(term);
    offsets_.push_back(bytes_.size());
    return id;
  }

  [[gnu::always_inline]] bool matches(const Slot& slot, const Key& key, std::string_view term) const noexcept {
    if (slot.tag != key.tag) return false;
    if ((key.tag & 0xFu) != 0xFu) return slot.word == key.word;
    return this->term(slot.id_plus1 - 1) == term;
  }

  void grow() {
    const std::size_t cap = slots_.empty() ? 64 : slots_.size() * 2;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(cap, Slot{0, 0, 0});
    mask_ = cap - 1;
    for (const Slot& slot : old) {
      if (slot.id_plus1 == 0) continue;
      std::size_t s = key_of(term(slot.id_plus1 - 1)).hash & mask_;
      while (slots_[s].id_plus1 != 0) s = (s + 1) & mask_;
      slots_[s] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::string bytes_;
  std::vector<std::size_t> offsets_{0};
};

}  // namespace brenvik::components
