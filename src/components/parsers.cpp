// csvParser, outputParser, jsonValidator and regexExtractor: text turned into structure, and
// values checked. Input they cannot use gives an empty or null result, never an error.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/components/helpers.hpp"
#include "brenvik/components/params.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/text/unicode.hpp"
#include "family.hpp"

namespace brenvik::components {
namespace {

constexpr std::string_view kCsvParser = "csvParser";
constexpr std::string_view kOutputParser = "outputParser";
constexpr std::string_view kJsonValidator = "jsonValidator";
constexpr std::string_view kRegexExtractor = "regexExtractor";

// ---- csvParser -------------------------------------------------------------------------

// Hands out the non-blank lines of a text, LF or CR LF terminated, as trimmed records: views
// into the text, in one vector reused from record to record.
class CsvLines {
 public:
  CsvLines(std::string_view text, std::string_view delimiter) : text_(text), delimiter_(delimiter) {}

  // The next record, or nullptr at the end of the text; valid until the next call.
  const std::vector<std::string_view>* next_csv_record() {
    while (pos_ < text_.size()) {
      std::size_t nl = text_.find('\n', pos_);
      std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
      std::string_view line = text_.substr(pos_, end - pos_);
      pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (text::is_blank(line)) continue;
      split_csv_line(line);
      return &fields_;
    }
    return nullptr;
  }
  // The fields of the last record, taken over by the caller (views into the text). The next
  // records get room for as many.
  std::vector<std::string_view> take_record() {
    std::vector<std::string_view> taken = std::move(fields_);
    fields_ = std::vector<std::string_view>();
    fields_.reserve(taken.size());
    return taken;
  }

 private:
  // No quoting: every delimiter separates, and a record has one field more than delimiters.
  void split_csv_line(std::string_view line) {
    fields_.clear();
    if (line.size() >= kCountFrom && line.size() >= fields_.capacity()) make_room(line);
    std::size_t start = 0;
    while (true) {
      std::size_t hit = line.find(delimiter_, start);
      std::size_t end = hit == std::string_view::npos ? line.size() : hit;
      fields_.push_back(text::trim(line.substr(start, end - start)));
      if (hit == std::string_view::npos) return;
      start = hit + delimiter_.size();
    }
  }

  // A long line that may hold more fields than there is room for is counted first (one
  // quick pass for a one-byte delimiter): a vector growing to them would copy them and, at
  // its last growth, hold them twice. Out of line, so that the split of a short line stays
  // small.
  [[gnu::noinline]] void make_room(std::string_view line) {
    if (delimiter_.size() != 1) return;
    fields_.reserve(1 + static_cast<std::size_t>(std::count(line.begin(), line.end(), delimiter_[0])));
  }

  static constexpr std::size_t kCountFrom = 64 * 1024;

  std::string_view text_;
  std::string_view delimiter_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> fields_;
};

// A column of a row object: its name and the field of the record it takes.
struct CsvColumn {
  std::string_view name;
  std::size_t field;
};

// The first 8 bytes of `s` as a big-endian number, zero-padded: names whose prefixes differ
// are in the order of their prefixes.
std::uint64_t name_prefix(std::string_view s) {
  std::uint64_t p = 0;
  for (std::size_t i = 0; i < s.size() && i < 8; ++i) p |= std::uint64_t{static_cast<unsigned char>(s[i])} << (56 - 8 * i);
  return p;
}

// The header's names in key order, each with its field; of a repeated name only the later,
// which wins as it would when set column by column. A header already in order (repeats
// side by side) takes one pass; any other is sorted once by each name's first 8 bytes as one
// number and its text only on a tie (the names lie scattered in the text).
std::vector<CsvColumn> csv_key_order(const std::vector<std::string_view>& names) {
  std::vector<CsvColumn> order;
  const std::size_t n = names.size();
  bool in_order = true;
  for (std::size_t i = 1; i < n && in_order; ++i) in_order = !(names[i] < names[i - 1]);
  if (in_order) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 1 < n && names[i + 1] == names[i]) continue;
      order.push_back({names[i], i});
    }
    return order;
  }
  struct Entry {
    std::uint64_t prefix;
    std::size_t field;
  };
  std::vector<Entry> entries(n);
  for (std::size_t i = 0; i < n; ++i) entries[i] = {name_prefix(names[i]), i};
  // Stable: equal names stay in header order, the later last.
  std::stable_sort(entries.begin(), entries.end(), [&names](const Entry& a, const Entry& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return names[a.field] < names[b.field];
  });
  for (std::size_t i = 0; i < n; ++i) {
    const Entry& e = entries[i];
    if (i + 1 < n && entries[i + 1].prefix == e.prefix && names[entries[i + 1].field] == names[e.field]) continue;
    order.push_back({names[e.field], e.field});
  }
  return order;
}

// Built in key order, so each member is appended.
json::Value csv_row_to_object(const std::vector<CsvColumn>& order, const std::vector<std::string_view>& record) {
  json::Object row;
  row.reserve(order.size());
  for (const CsvColumn& c : order) {
    row.emplace_hint(row.end(), c.name, json::Value(c.field < record.size() ? record[c.field] : std::string_view()));
  }
  return json::Value(std::move(row));
}

struct CsvParser {
  std::string from;
  std::string into;
  bool header = true;
  std::string delimiter;

  runtime::Channels run(const runtime::Channels& channels) const {
    std::string storage;
    CsvLines lines(channel_text(channels, from, storage), delimiter);
    json::Array rows;
    // The header is put in key order at the first row: a header alone costs its split only.
    std::optional<std::vector<std::string_view>> names;
    std::optional<std::vector<CsvColumn>> columns;
    if (header && lines.next_csv_record()) names = lines.take_record();
    while (const auto* record = lines.next_csv_record()) {
      if (names) {
        if (!columns) {
          columns = csv_key_order(*names);
          names->clear();
          names->shrink_to_fit();
        }
        rows.push_back(csv_row_to_object(*columns, *record));
      } else {
        json::Array cells;
        cells.reserve(record->size());
        for (std::string_view f : *record) cells.emplace_back(f);
        rows.emplace_back(std::move(cells));
      }
    }
    return channel_update(into, json::Value(std::move(rows)));
  }
};

bool is_one_character(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = 0;
  text::decode_utf8(s, i);
  return i == s.size();
}

BuildResult build_csv_parser(const json::Value& params) {
  auto from = param_required_str(kCsvParser, params, "from");
  if (!from) return std::unexpected(from.error());
  auto into = param_required_str(kCsvParser, params, "into");
  if (!into) return std::unexpected(into.error());
  auto header = param_bool(kCsvParser, params, "header", true);
  if (!header) return std::unexpected(header.error());
  auto delimiter = param_optional_str(kCsvParser, params, "delimiter");
  if (!delimiter) return std::unexpected(delimiter.error());
  if (*delimiter && !is_one_character(**delimiter)) {
    return std::unexpected(ComponentError::invalid_param(kCsvParser, "delimiter", "expected a single character"));
  }
  return make_component(CsvParser{std::move(*from), std::move(*into), *header, delimiter->value_or(",")});
}

// ---- outputParser ----------------------------------------------------------------------

// The first "{" or "[" of `text` with its balanced partner, counting only that bracket kind
// outside strings, and the deepest nesting of both kinds inside it (exact for a candidate
// that parses); nothing when there is no opener or it never closes.
struct Candidate {
  std::string_view text;
  long depth = 0;
};

std::optional<Candidate> first_balanced_candidate(std::string_view text) {
  std::size_t open_at = text.find_first_of("{[");
  if (open_at == std::string_view::npos) return std::nullopt;
  char open = text[open_at];
  char close = open == '{' ? '}' : ']';
  std::size_t depth = 0;
  long nesting = 0;  // both kinds; may go negative in a candidate that will not parse
  long deepest = 0;
  bool in_string = false;
  // All the characters that matter are ASCII and never occur inside a multi-byte sequence.
  for (std::size_t i = open_at; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++nesting);
      if (c == open) ++depth;
    } else if (c == '}' || c == ']') {
      --nesting;
      if (c == close && --depth == 0) return Candidate{text.substr(open_at, i - open_at + 1), deepest};
    }
  }
  return std::nullopt;
}

struct OutputParser {
  std::string from;
  std::string into;

  runtime::Channels run(const runtime::Channels& channels) const {
    json::Value found;
    if (auto it = channels.find(from); it != channels.end()) {
      std::string text = value_as_text(it->second);
      // The written channels object adds one level around the value, and it must read back
      // (one run's output is often the next run's channels): a candidate that would nest past
      // the reader's limit there counts as one that does not parse.
      if (auto candidate = first_balanced_candidate(text); candidate && 1 + candidate->depth <= json::kMaxDepth) {
        if (auto parsed = json::parse(candidate->text)) found = std::move(*parsed);
      }
    }
    return channel_update(into, std::move(found));
  }
};

BuildResult build_output_parser(const json::Value& params) {
  COMPONENT_READ(from, param_required_str(kOutputParser, params, "from"));
  COMPONENT_READ(into, param_required_str(kOutputParser, params, "into"));
  return make_component(OutputParser{std::move(from), std::move(into)});
}

// ---- jsonValidator ---------------------------------------------------------------------

std::string_view type_name(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null: return "null";
    case json::Kind::Bool: return "boolean";
    case json::Kind::UInt:
    case json::Kind::Int:
    case json::Kind::Float: return "number";
    case json::Kind::String: return "string";
    case json::Kind::Array: return "array";
    case json::Kind::Object: return "object";
  }
  return "null";
}

struct JsonValidator {
  std::string from;
  std::string ok_into;
  std::string errors_into;
  std::optional<std::string> expect_type;
  std::vector<std::string> required_keys;

  runtime::Channels run(const runtime::Channels& channels) const {
    json::Value value = channel_value(channels, from);
    json::Array errors;
    if (expect_type && *expect_type != type_name(value)) {
      errors.emplace_back("expected type `" + *expect_type + "` but got `" + std::string(type_name(value)) + "`");
    }
    if (!required_keys.empty()) {
      if (value.is_object()) {
        for (const std::string& key : required_keys) {
          if (!value.find(key)) errors.emplace_back("missing required key `" + key + "`");
        }
      } else {
        errors.emplace_back("expected an object to check required keys");
      }
    }
    runtime::Channels writes = channel_update(ok_into, json::Value(errors.empty()));
    writes.insert_or_assign(errors_into, json::Value(std::move(errors)));
    return writes;
  }
};

BuildResult build_json_validator(const json::Value& params) {
  COMPONENT_READ(from, param_required_str(kJsonValidator, params, "from"));
  COMPONENT_READ(ok_into, param_required_str(kJsonValidator, params, "okInto"));
  COMPONENT_READ(errors_into, param_required_str(kJsonValidator, params, "errorsInto"));
  COMPONENT_READ(expect_type, param_optional_str(kJsonValidator, params, "expectType"));

  std::vector<std::string> required_keys;
  if (const json::Value* keys = param_lookup(params, "requiredKeys"); keys && !keys->is_null()) {
    auto invalid = std::unexpected(
        ComponentError::invalid_param(kJsonValidator, "requiredKeys", "expected an array of strings"));
    if (!keys->is_array()) return invalid;
    for (const json::Value& k : keys->as_array()) {
      if (!k.is_string()) return invalid;
      required_keys.push_back(std::string(k.as_string()));
    }
  }
  return make_component(JsonValidator{std::move(from), std::move(ok_into), std::move(errors_into),
                                      std::move(expect_type), std::move(required_keys)});
}

// ---- regexExtractor --------------------------------------------------------------------

// The pattern is a literal text with optional "^" / "$" anchors, matched byte for byte.
// Unanchored search uses Knuth-Morris-Pratt, so the cost stays linear in text plus pattern
// whatever the pattern holds.
class LiteralFinder {
 public:
  explicit LiteralFinder(std::string_view needle) : needle_(needle), fail_(needle.size(), 0) {
    for (std::size_t i = 1, k = 0; i < needle_.size(); ++i) {
      while (k > 0 && needle_[i] != needle_[k]) k = fail_[k - 1];
      if (needle_[i] == needle_[k]) ++k;
      fail_[i] = k;
    }
  }

  // The number of non-overlapping occurrences in `hay`, counting at most `limit`.
  std::size_t count(std::string_view hay, std::size_t limit) const {
    std::size_t found = 0;
    std::size_t k = 0;
    for (std::size_t i = 0; i < hay.size() && found < limit; ++i) {
      while (k > 0 && hay[i] != needle_[k]) k = fail_[k - 1];
      if (hay[i] == needle_[k]) ++k;
      if (k == needle_.size()) {
        ++found;
        k = 0;  // resume right after the match: no overlaps
      }
    }
    return found;
  }

 private:
  std::string needle_;
  std::vector<std::size_t> fail_;
};

struct RegexExtractor {
  std::string from;
  std::string into;
  std::uint64_t group = 0;
  bool all = false;
  std::string core;
  bool anchored_start = false;
  bool anchored_end = false;

  std::size_t match_count(std::string_view text) const {
    if (group != 0 || core.empty()) return 0;
    if (anchored_start && anchored_end) return text == core ? 1 : 0;
    if (anchored_start) return text.starts_with(core) ? 1 : 0;
    if (anchored_end) return text.ends_with(core) ? 1 : 0;
    return LiteralFinder(core).count(text, all ? text.size() : 1);
  }

  runtime::Channels run(const runtime::Channels& channels) const {
    std::size_t n = match_count(value_as_text(channel_value(channels, from)));
    if (!all) return channel_update(into, n > 0 ? json::Value(core) : json::Value());
    // Every match is the core itself.
    json::Array matches(n, json::Value(core));
    return channel_update(into, json::Value(std::move(matches)));
  }
};

BuildResult build_regex_extractor(const json::Value& params) {
  COMPONENT_READ(from, param_required_str(kRegexExtractor, params, "from"));
  COMPONENT_READ(into, param_required_str(kRegexExtractor, params, "into"));
  COMPONENT_READ(pattern, param_required_str(kRegexExtractor, params, "pattern"));
  COMPONENT_READ(group, param_optional_uint(kRegexExtractor, params, "group"));
  COMPONENT_READ(all, param_bool(kRegexExtractor, params, "all", false));
  if (pattern.empty()) {
    return std::unexpected(ComponentError::invalid_param(kRegexExtractor, "pattern", "must not be empty"));
  }

  std::string_view core = pattern;
  bool start = core.starts_with('^');
  if (start) core.remove_prefix(1);
  bool end = core.ends_with('$');
  if (end) core.remove_suffix(1);
  return make_component(RegexExtractor{std::move(from), std::move(into), group.value_or(0), all,
                                       std::string(core), start, end});
}

constexpr KindEntry kParserKinds[] = {
    {kJsonValidator, build_json_validator},
    {kOutputParser, build_output_parser},
    {kCsvParser, build_csv_parser},
    {kRegexExtractor, build_regex_extractor},
};

}  // namespace

std::span<const KindEntry> parser_kinds() { return kParserKinds; }

}  // namespace brenvik::components
