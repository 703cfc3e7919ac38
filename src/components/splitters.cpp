// documentSplitter and sentenceWindowSplitter: one text cut into overlapping windows of
// characters or sentences, as retrieval chunks.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/components/helpers.hpp"
#include "brenvik/components/params.hpp"
#include "brenvik/components/splitters.hpp"
#include "brenvik/text/unicode.hpp"
#include "family.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brenvik::components {

std::vector<std::string_view> sentence_views(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    std::string_view piece = text::trim(s.substr(start, end - start));
    if (!piece.empty()) out.push_back(piece);
    start = end;
  };
  // The terminators are ASCII, so a byte scan finds exactly the terminator characters;
  // sixteen bytes are tested at once where SSE2 is there.
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i dot = _mm_set1_epi8('.'), bang = _mm_set1_epi8('!'), ask = _mm_set1_epi8('?');
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, dot), _mm_cmpeq_epi8(c, bang)), _mm_cmpeq_epi8(c, ask))));
    for (; hits != 0; hits &= hits - 1) flush(i + static_cast<std::size_t>(__builtin_ctz(hits)) + 1);
  }
#endif
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.' || c == '!' || c == '?') flush(i + 1);
  }
  flush(s.size());
  return out;
}

namespace {

constexpr std::string_view kDocumentSplitter = "documentSplitter";
constexpr std::string_view kSentenceWindowSplitter = "sentenceWindowSplitter";

// Calls emit(begin, end) for each window of length w starting every s units over n units
// (1 <= s <= w). Written without start + w, which could overflow for huge w.
template <class Emit>
void for_each_window(std::size_t n, std::uint64_t w, std::uint64_t s, Emit emit) {
  std::size_t start = 0;
  while (start < n) {
    std::size_t left = n - start;
    if (w >= left) {
      emit(start, n);
      return;
    }
    emit(start, start + static_cast<std::size_t>(w));
    start += static_cast<std::size_t>(s);
  }
}

json::Value sentence_windows(const std::vector<std::string_view>& sentences, std::uint64_t w, std::uint64_t s) {
  json::Array pieces;
  for_each_window(sentences.size(), w, s, [&](std::size_t b, std::size_t e) {
    std::size_t bytes = e - b - 1;
    for (std::size_t k = b; k < e; ++k) bytes += sentences[k].size();
    std::string piece;
    piece.reserve(bytes);
    for (std::size_t k = b; k < e; ++k) {
      if (k > b) piece.push_back(' ');
      piece += sentences[k];
    }
    pieces.emplace_back(std::move(piece));
  });
  return json::Value(std::move(pieces));
}

// Small windows give short pieces by the million (a window of one character, one piece per
// character of the text), and each piece of its own would cost a string block three or more
// times its text. Equal short pieces share one block instead. Each slot of a small table
// keeps the first piece that hashes to it and hands out shares of it to the equal pieces
// after it; a piece that meets a slot kept by another gets a block of its own.
class ShortPieces {
 public:
  // Longer pieces always get a block of their own.
  static constexpr std::size_t kMaxBytes = 16;

  ShortPieces() : slots_(std::make_unique<Slot[]>(kSlots)) {}

  // Appends `piece` to `pieces`.
  void add(json::Array& pieces, std::string_view piece) {
    if (!on_ || piece.empty() || piece.size() > kMaxBytes) {
      pieces.emplace_back(piece);
      return;
    }
    std::uint64_t word[2];
    key_of(piece, word);
    const std::uint64_t hash = ((word[0] + piece.size()) * 0x9E3779B97F4A7C15ull) ^ (word[1] * 0xC2B2AE3D27D4EB4Full);
    Slot& slot = slots_[hash >> (64 - kSlotBits)];
    if (slot.shares != 0 && !slot.holds(word, piece.size())) {  // kept by another
      // Where pieces seldom repeat (windows of a few characters of a large alphabet), the
      // table saves little memory and costs its lookups: it is left.
      if (++missed_ >= kTrial && missed_ > 4 * shared_) on_ = false;
      pieces.emplace_back(piece);
      return;
    }
    if (slot.shares == 0 || slot.shares == kMaxShares) {
      slot.value = json::Value(piece);
      slot.word[0] = word[0];
      slot.word[1] = word[1];
      slot.size = static_cast<std::uint32_t>(piece.size());
      slot.shares = 0;
    }
    ++slot.shares;
    ++shared_;
    pieces.push_back(slot.value);
  }

 private:
  static constexpr unsigned kSlotBits = 12;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  // A block counts its holders in 32 bits: a slot hands out this many shares of one block,
  // then starts another.
  static constexpr std::uint32_t kMaxShares = std::uint32_t{1} << 24;
  // Pieces that found their slot kept by another, before the table may be left.
  static constexpr std::uint64_t kTrial = 1 << 12;

  // The bytes of a piece of 1 to kMaxBytes bytes as two words, read in at most four loads
  // that stay inside it (the first and last 8, 4 or 1 bytes, which overlap): pieces of the
  // same length are equal exactly when their words are.
  static void key_of(std::string_view piece, std::uint64_t (&word)[2]) noexcept {
    const char* p = piece.data();
    const std::size_t n = piece.size();
    word[0] = word[1] = 0;
    if (n >= 8) {
      std::memcpy(&word[0], p, 8);
      std::memcpy(&word[1], p + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, p, 4);
      std::memcpy(&tail, p + n - 4, 4);
      word[0] = head | std::uint64_t{tail} << 32;
    } else {
      const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
      word[0] = byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
    }
  }

  struct Slot {
    std::uint64_t word[2] = {0, 0};  // key_of the piece
    std::uint32_t size = 0;
    std::uint32_t shares = 0;        // 0: empty
    json::Value value;
    bool holds(const std::uint64_t (&w)[2], std::size_t n) const noexcept {
      return size == n && word[0] == w[0] && word[1] == w[1];
    }
  };
  std::unique_ptr<Slot[]> slots_;
  std::uint64_t shared_ = 0, missed_ = 0;
  bool on_ = true;
};

// The windows of w characters that start every s characters (1 <= s <= w), each appended
// by add(pieces, text). A window's end is the previous end moved on by s; when the overlap
// o = w - s is at most s, the next window's start lies on that way, s - o characters in, so
// one walk over the text finds both.
template <class Add>
json::Value char_windows(std::string_view text, std::uint64_t w, std::uint64_t s, Add add) {
  json::Array pieces;
  if (text.empty()) return json::Value(std::move(pieces));
  const std::uint64_t o = w - s;
  std::size_t begin = 0, end = 0;
  if (o <= s) {
    std::uint64_t passed = text::advance_chars(text, end, s);
    std::size_t next = end;
    passed += text::advance_chars(text, end, o);
    bool last = passed < w || end == text.size();
    while (true) {
      add(pieces, text.substr(begin, end - begin));
      if (last) break;
      begin = next;
      passed = text::advance_chars(text, end, s - o);
      next = end;
      passed += text::advance_chars(text, end, o);
      last = passed < s || end == text.size();
    }
    return json::Value(std::move(pieces));
  }
  bool last = text::advance_chars(text, end, w) < w || end == text.size();
  while (true) {
    add(pieces, text.substr(begin, end - begin));
    if (last) break;
    text::advance_chars(text, begin, s);
    last = text::advance_chars(text, end, s) < s || end == text.size();
  }
  return json::Value(std::move(pieces));
}

// The table of shared pieces pays off once a text is long enough to repeat its pieces, and
// only for windows whose every piece may be short (a window of w characters has w bytes at
// least).
constexpr std::size_t kShareFrom = 64 * 1024;

json::Value char_windows(std::string_view text, std::uint64_t w, std::uint64_t s) {
  if (w <= ShortPieces::kMaxBytes && text.size() >= kShareFrom) {
    ShortPieces shared;
    return char_windows(text, w, s, [&](json::Array& pieces, std::string_view piece) { shared.add(pieces, piece); });
  }
  return char_windows(text, w, s, [](json::Array& pieces, std::string_view piece) { pieces.emplace_back(piece); });
}

struct DocumentSplitter {
  std::string from;
  std::string into;
  bool by_chars = true;
  std::uint64_t size = 1;
  std::uint64_t overlap = 0;

  runtime::Channels run(const runtime::Channels& channels) const {
    std::string storage;
    const std::string_view text = channel_text(channels, from, storage);
    if (!by_chars) return channel_update(into, sentence_windows(sentence_views(text), size, size - overlap));
    return channel_update(into, char_windows(text, size, size - overlap));
  }
};

BuildResult build_document_splitter(const json::Value& params) {
  COMPONENT_READ(from, param_required_str(kDocumentSplitter, params, "from"));
  COMPONENT_READ(into, param_required_str(kDocumentSplitter, params, "into"));
  COMPONENT_READ(by, param_required_str(kDocumentSplitter, params, "by"));
  COMPONENT_READ(size, param_required_uint(kDocumentSplitter, params, "size"));
  COMPONENT_READ(overlap, param_optional_uint(kDocumentSplitter, params, "overlap"));

  std::uint64_t ov = overlap.value_or(0);
  if (size == 0) {
    return std::unexpected(ComponentError::invalid_param(kDocumentSplitter, "size", "must be greater than zero"));
  }
  if (ov >= size) {
    return std::unexpected(ComponentError::invalid_param(kDocumentSplitter, "overlap", "must be smaller than `size`"));
  }
  if (by != "chars" && by != "sentences") {
    return std::unexpected(ComponentError::invalid_param(kDocumentSplitter, "by",
                                                         "expected \"chars\" or \"sentences\", got \"" + by + "\""));
  }
  return make_component(DocumentSplitter{std::move(from), std::move(into), by == "chars", size, ov});
}

struct SentenceWindowSplitter {
  std::string from;
  std::string into;
  std::uint64_t window = 3;
  std::uint64_t stride = 1;

  runtime::Channels run(const runtime::Channels& channels) const {
    std::string storage;
    return channel_update(into, sentence_windows(sentence_views(channel_text(channels, from, storage)), window, stride));
  }
};

BuildResult build_sentence_window_splitter(const json::Value& params) {
  COMPONENT_READ(from, param_required_str(kSentenceWindowSplitter, params, "from"));
  COMPONENT_READ(into, param_required_str(kSentenceWindowSplitter, params, "into"));
  COMPONENT_READ(window, param_optional_uint(kSentenceWindowSplitter, params, "windowSize"));
  COMPONENT_READ(stride, param_optional_uint(kSentenceWindowSplitter, params, "stride"));

  std::uint64_t w = window.value_or(3);
  std::uint64_t s = stride.value_or(1);
  if (w == 0) {
    return std::unexpected(
        ComponentError::invalid_param(kSentenceWindowSplitter, "windowSize", "must be greater than zero"));
  }
  if (s == 0 || s > w) {
    return std::unexpected(
        ComponentError::invalid_param(kSentenceWindowSplitter, "stride", "must be between 1 and `windowSize`"));
  }
  return make_component(SentenceWindowSplitter{std::move(from), std::move(into), w, s});
}

constexpr KindEntry kSplitterKinds[] = {
    {kDocumentSplitter, build_document_splitter},
    {kSentenceWindowSplitter, build_sentence_window_splitter},
};

}  // namespace

std::span<const KindEntry> splitter_kinds() { return kSplitterKinds; }

}  // namespace brenvik::components
