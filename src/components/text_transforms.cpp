// textCleaner, htmlToText and truncator: one text in, one rewritten text out.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "brenvik/components/helpers.hpp"
#include "brenvik/components/params.hpp"
#include "brenvik/components/text_transforms.hpp"
#include "brenvik/text/case.hpp"
#include "brenvik/text/unicode.hpp"
#include "family.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brenvik::components {

namespace {

// The first index at or after `i` whose byte is `a` or `b`, or s.size().
std::size_t find_either(std::string_view s, std::size_t i, char a, char b) noexcept {
  const char* p = s.data();
  const std::size_t n = s.size();
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
  for (; i + 16 <= n; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(c, va), _mm_cmpeq_epi8(c, vb)))) {
      return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
    }
  }
#endif
  while (i < n && p[i] != a && p[i] != b) ++i;
  return i;
}

// Calls run(text) for each piece of `s` outside its tags, in order. '<' and '>' are ASCII,
// never part of a multi-byte sequence, so bytes suffice. Outside a tag, runs up to the next
// '<' or '>' are passed whole; inside one, everything up to the next '>' is passed over.
template <class Run>
void for_each_untagged(std::string_view s, Run run) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t at = find_either(s, i, '<', '>');
    if (at > i) run(s.substr(i, at - i));
    if (at == s.size()) break;
    if (s[at] == '>') {
      i = at + 1;
      continue;
    }
    const std::size_t close = s.find('>', at + 1);
    if (close == std::string_view::npos) break;
    i = close + 1;
  }
}

}  // namespace

std::string strip_tags(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_untagged(s, [&](std::string_view run) { out.append(run); });
  return out;
}

namespace {

constexpr std::string_view kTextCleaner = "textCleaner";
constexpr std::string_view kHtmlToText = "htmlToText";
constexpr std::string_view kTruncator = "truncator";

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const auto c = static_cast<unsigned char>(s[i]);
    const char32_t cp = c < 0x80 ? (++i, c) : text::decode_utf8(s, i);
    if (text::is_white_space(cp)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(s.substr(start, i - start));
  }
  return out;
}

// The four entities, decoded in place over s[from, end) in one pass. The same as four
// replace-all passes ("&lt;", "&gt;", "&quot;", then "&amp;"): no two occurrences of the four
// can overlap (each holds its only "&" first), and no replacement character occurs in a later
// entity, so every pass finds exactly the occurrences of the original text. With `more`, text
// is still to come after the end: a last "&" that it could still make an entity is left as it
// is, and where it now lies is returned, to decode from when more has come.
std::size_t decode_entities(std::string& s, std::size_t from, bool more) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&amp;", '&'}};
  const std::size_t n = s.size();
  std::size_t read = from, write = from;
  while (read < n) {
    const std::size_t amp = s.find('&', read);
    const std::size_t run_end = amp == std::string::npos ? n : amp;
    if (write != read) std::memmove(s.data() + write, s.data() + read, run_end - read);
    write += run_end - read;
    read = run_end;
    if (read == n) break;
    const std::string_view rest = std::string_view(s).substr(read);
    std::size_t taken = 1;
    char c = '&';
    bool open = false;
    for (const auto& [entity, replacement] : kEntities) {
      if (rest.starts_with(entity)) {
        taken = entity.size();
        c = replacement;
        break;
      }
      open = open || (more && entity.starts_with(rest));
    }
    if (taken == 1 && open) {
      std::memmove(s.data() + write, s.data() + read, rest.size());
      s.resize(write + rest.size());
      return write;
    }
    s[write++] = c;
    read += taken;
  }
  s.resize(write);
  return write;
}

// The text of `s` as htmlToText gives it: its tags stripped, then the four entities decoded,
// an entity that a tag cuts in two ("&l<b>t;") included. Both in one walk: the decoding
// follows the stripped text slice by slice while a slice is still in the cache.
std::string html_text(std::string_view s) {
  constexpr std::size_t kSlice = 32 * 1024;
  std::string out;
  out.reserve(s.size());
  std::size_t undecoded = 0;
  for_each_untagged(s, [&](std::string_view run) {
    while (!run.empty()) {
      const std::size_t take = std::min(run.size(), kSlice);
      out.append(run.substr(0, take));
      run.remove_prefix(take);
      if (out.size() - undecoded >= kSlice) undecoded = decode_entities(out, undecoded, true);
    }
  });
  decode_entities(out, undecoded, false);
  return out;
}

// The byte length of the first `n` characters of `s` (all of it when shorter).
std::size_t prefix_bytes(std::string_view s, std::uint64_t n) {
  std::size_t i = 0;
  text::advance_chars(s, i, n);
  return i;
}

std::uint64_t char_count(std::string_view s) {
  std::size_t i = 0;
  return text::advance_chars(s, i, UINT64_MAX);
}

struct TextCleaner {
  std::string from;
  std::string into;
  bool lowercase = false;
  bool strip_html = false;
  bool collapse = false;
  bool trim = false;

  runtime::Channels run(const runtime::Channels& channels) const {
    std::string storage;
    const std::string_view in = channel_text(channels, from, storage);
    std::string s = strip_html ? strip_tags(in) : std::string(in);
    if (lowercase) s = text::to_lower(s);
    if (collapse) s = collapse_whitespace(s);
    if (trim) {
      const std::string_view kept = text::trim(s);
      s.erase(static_cast<std::size_t>(kept.data() + kept.size() - s.data()));
      s.erase(0, static_cast<std::size_t>(kept.data() - s.data()));
    }
    return channel_update(into, json::Value(std::move(s)));
  }
};

BuildResult build_text_cleaner(const json::Value& params) {
  COMPONENT_READ(from, param_required_str(kTextCleaner, params, "from"));
  COMPONENT_READ(into, param_required_str(kTextCleaner, params, "into"));
  COMPONENT_READ(lowercase, param_bool(kTextCleaner, params, "lowercase", false));
  COMPONENT_READ(strip_html, param_bool(kTextCleaner, params, "stripHtml", false));
  COMPONENT_READ(collapse, param_bool(kTextCleaner, params, "collapseWhitespace", false));
  COMPONENT_READ(trim, param_bool(kTextCleaner, params, "trim", false));
  return make_component(TextCleaner{std::move(from), std::move(into), lowercase, strip_html, collapse, trim});
}

struct HtmlToText {
  std::string from;
  std::string into;

  runtime::Channels run(const runtime::Channels& channels) const {
    std::string storage;
    return channel_update(into, json::Value(html_text(channel_text(channels, from, storage))));
  }
};

BuildResult build_html_to_text(const json::Value& params) {
  COMPONENT_READ(from, param_required_str(kHtmlToText, params, "from"));
  COMPONENT_READ(into, param_required_str(kHtmlToText, params, "into"));
  return make_component(HtmlToText{std::move(from), std::move(into)});
}

struct Truncator {
  std::string from;
  std::string into;
  std::uint64_t max_chars = 0;
  std::string ellipsis;

  runtime::Channels run(const runtime::Channels& channels) const {
    std::string storage;
    const std::string_view in = channel_text(channels, from, storage);
    const std::size_t keep_all = prefix_bytes(in, max_chars);
    if (keep_all == in.size()) {
      // Unchanged: a string channel's own value is written back, shared rather than copied.
      auto it = channels.find(from);
      if (it != channels.end() && it->second.is_string()) return channel_update(into, it->second);
      return channel_update(into, json::Value(std::string(in)));
    }
    const std::uint64_t e = char_count(ellipsis);
    std::string s(in.substr(0, max_chars > e ? prefix_bytes(in, max_chars - e) : keep_all));
    if (max_chars > e) s += ellipsis;
    return channel_update(into, json::Value(std::move(s)));
  }
};

BuildResult build_truncator(const json::Value& params) {
  COMPONENT_READ(from, param_required_str(kTruncator, params, "from"));
  COMPONENT_READ(into, param_required_str(kTruncator, params, "into"));
  COMPONENT_READ(max_chars, param_required_uint(kTruncator, params, "maxChars"));
  COMPONENT_READ(ellipsis, param_optional_str(kTruncator, params, "ellipsis"));
  return make_component(
      Truncator{std::move(from), std::move(into), max_chars, ellipsis.value_or("\u2026")});
}

constexpr KindEntry kTextTransformKinds[] = {
    {kTextCleaner, build_text_cleaner},
    {kHtmlToText, build_html_to_text},
    {kTruncator, build_truncator},
};

}  // namespace

std::span<const KindEntry> text_transform_kinds() { return kTextTransformKinds; }

}  // namespace brenvik::components
