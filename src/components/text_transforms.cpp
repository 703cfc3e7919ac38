// textCleaner, htmlToText and truncator: one text in, one rewritten text out.
#include <optional>
#include <string>
#include <string_view>

#include "brenvik/components/helpers.hpp"
#include "brenvik/components/params.hpp"
#include "brenvik/components/text_transforms.hpp"
#include "brenvik/text/case.hpp"
#include "brenvik/text/unicode.hpp"
#include "family.hpp"

namespace brenvik::components {

std::string strip_tags(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_tag = false;
  // '<' and '>' are ASCII, never part of a multi-byte sequence, so bytes suffice.
  for (char c : s) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out.push_back(c);
    }
  }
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
    std::size_t start = i;
    char32_t cp = text::decode_utf8(s, i);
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

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

// The byte length of the first `n` characters of `s` (all of it when shorter).
std::size_t prefix_bytes(std::string_view s, std::uint64_t n) {
  std::size_t i = 0;
  for (std::uint64_t k = 0; k < n && i < s.size(); ++k) text::decode_utf8(s, i);
  return i;
}

std::uint64_t char_count(std::string_view s) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) text::decode_utf8(s, i);
  return n;
}

struct TextCleaner {
  std::string from;
  std::string into;
  bool lowercase = false;
  bool strip_html = false;
  bool collapse = false;
  bool trim = false;

  runtime::Channels run(const runtime::Channels& channels) const {
    std::string s = value_as_text(channel_value(channels, from));
    if (strip_html) s = strip_tags(s);
    if (lowercase) s = text::to_lower(s);
    if (collapse) s = collapse_whitespace(s);
    if (trim) s = std::string(text::trim(s));
    return channel_update(into, json::Value(std::move(s)));
  }
};

BuildResult build_text_cleaner(const json::Value& params) {
  auto from = param_required_str(kTextCleaner, params, "from");
  if (!from) return std::unexpected(from.error());
  auto into = param_required_str(kTextCleaner, params, "into");
  if (!into) return std::unexpected(into.error());
  auto lowercase = param_bool(kTextCleaner, params, "lowercase", false);
  if (!lowercase) return std::unexpected(lowercase.error());
  auto strip_html = param_bool(kTextCleaner, params, "stripHtml", false);
  if (!strip_html) return std::unexpected(strip_html.error());
  auto collapse = param_bool(kTextCleaner, params, "collapseWhitespace", false);
  if (!collapse) return std::unexpected(collapse.error());
  auto trim = param_bool(kTextCleaner, params, "trim", false);
  if (!trim) return std::unexpected(trim.error());
  return make_component(TextCleaner{std::move(*from), std::move(*into), *lowercase, *strip_html, *collapse, *trim});
}

struct HtmlToText {
  std::string from;
  std::string into;

  runtime::Channels run(const runtime::Channels& channels) const {
    std::string s = strip_tags(value_as_text(channel_value(channels, from)));
    // "&amp;" goes last so that every entity is decoded exactly once.
    s = replace_all(s, "&lt;", "<");
    s = replace_all(s, "&gt;", ">");
    s = replace_all(s, "&quot;", "\"");
    s = replace_all(s, "&amp;", "&");
    return channel_update(into, json::Value(std::move(s)));
  }
};

BuildResult build_html_to_text(const json::Value& params) {
  auto from = param_required_str(kHtmlToText, params, "from");
  if (!from) return std::unexpected(from.error());
  auto into = param_required_str(kHtmlToText, params, "into");
  if (!into) return std::unexpected(into.error());
  return make_component(HtmlToText{std::move(*from), std::move(*into)});
}

struct Truncator {
  std::string from;
  std::string into;
  std::uint64_t max_chars = 0;
  std::string ellipsis;

  runtime::Channels run(const runtime::Channels& channels) const {
    std::string s = value_as_text(channel_value(channels, from));
    std::size_t keep_all = prefix_bytes(s, max_chars);
    if (keep_all < s.size()) {
      std::uint64_t e = char_count(ellipsis);
      if (max_chars > e) {
        s.resize(prefix_bytes(s, max_chars - e));
        s += ellipsis;
      } else {
        s.resize(keep_all);
      }
    }
    return channel_update(into, json::Value(std::move(s)));
  }
};

BuildResult build_truncator(const json::Value& params) {
  auto from = param_required_str(kTruncator, params, "from");
  if (!from) return std::unexpected(from.error());
  auto into = param_required_str(kTruncator, params, "into");
  if (!into) return std::unexpected(into.error());
  auto max_chars = param_required_uint(kTruncator, params, "maxChars");
  if (!max_chars) return std::unexpected(max_chars.error());
  auto ellipsis = param_optional_str(kTruncator, params, "ellipsis");
  if (!ellipsis) return std::unexpected(ellipsis.error());
  return make_component(
      Truncator{std::move(*from), std::move(*into), *max_chars, ellipsis->value_or("\u2026")});
}

constexpr KindEntry kTextTransformKinds[] = {
    {kTextCleaner, build_text_cleaner},
    {kHtmlToText, build_html_to_text},
    {kTruncator, build_truncator},
};

}  // namespace

std::span<const KindEntry> text_transform_kinds() { return kTextTransformKinds; }

}  // namespace brenvik::components
