// One YAML document to a generic JSON value, on libyaml's event parser. The document is
// built with an explicit stack of open collections, so input depth never becomes C++ stack
// depth.
#include "brenvik/graph/yaml.hpp"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brenvik::graph {
namespace {

constexpr std::string_view kTagStr = "tag:yaml.org,2002:str";
constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";
constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return !s.empty();
}

std::optional<json::Value> resolve_null(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return json::Value();
  return std::nullopt;
}

std::optional<json::Value> resolve_bool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return json::Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return json::Value(false);
  return std::nullopt;
}

// A double from decimal text (no sign); overflow gives infinity, underflow zero.
double decimal_to_double(std::string_view digits) {
  double d = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves `d` untouched here; tell overflow from underflow by the exponent.
    bool tiny = false;
    if (auto e = digits.find_first_of("eE"); e != std::string_view::npos) tiny = digits[e + 1] == '-';
    d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  (void)ptr;
  return d;
}

// An unsigned value of `digits` in `base`, or nullopt beyond 64 bits.
std::optional<std::uint64_t> to_u64(std::string_view digits, int base) {
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// A whole number beyond the 64-bit range, as a float (the JSON rule for big integers).
double big_to_double(std::string_view digits, int base) {
  double d = 0;
  for (char c : digits) {
    int v = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    d = d * base + v;
  }
  return d;
}

std::optional<json::Value> resolve_int(std::string_view s) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    std::string_view digits = s.substr(2);
    int base = s[1] == 'o' ? 8 : 16;
    bool ok = base == 8 ? all_of(digits, [](char c) { return c >= '0' && c <= '7'; }) : all_of(digits, is_hex_digit);
    if (!ok) return std::nullopt;
    if (auto v = to_u64(digits, base)) return json::Value(*v);
    return json::Value(big_to_double(digits, base));
  }
  bool negative = !s.empty() && s[0] == '-';
  std::string_view digits = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? s.substr(1) : s;
  if (!all_of(digits, is_digit)) return std::nullopt;
  auto mag = to_u64(digits, 10);
  if (!negative) {
    if (mag) return json::Value(*mag);
    return json::Value(decimal_to_double(digits));
  }
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (mag && *mag == 0) return json::Value(std::uint64_t{0});  // -0 is the integer 0
  if (mag && *mag <= kMinMagnitude) {
    return json::Value(static_cast<long long>(*mag == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                                    : -static_cast<std::int64_t>(*mag)));
  }
  return json::Value(-decimal_to_double(digits));
}

std::optional<json::Value> resolve_float(std::string_view s) {
  bool negative = !s.empty() && s[0] == '-';
  std::string_view body = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? s.substr(1) : s;
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    double inf = std::numeric_limits<double>::infinity();
    return json::Value(negative ? -inf : inf);
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return json::Value(std::numeric_limits<double>::quiet_NaN());
  // ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
  std::size_t i = 0, n = body.size();
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < n && is_digit(body[i])) ++i, ++int_digits;
  if (i < n && body[i] == '.') {
    ++i;
    while (i < n && is_digit(body[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < n && (body[i] == '-' || body[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < n && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  double d = decimal_to_double(body);
  return json::Value(negative ? -d : d);
}

// An untagged plain scalar, by the core schema.
json::Value resolve_plain(std::string_view s) {
  if (auto v = resolve_null(s)) return *v;
  if (auto v = resolve_bool(s)) return *v;
  if (auto v = resolve_int(s)) return *v;
  if (auto v = resolve_float(s)) return *v;
  return json::Value(s);
}

std::string_view as_view(const yaml_char_t* p) { return p ? std::string_view(reinterpret_cast<const char*>(p)) : std::string_view(); }

YamlError::Position position_of(const yaml_mark_t& mark) { return {mark.line + 1, mark.column + 1}; }

YamlError error_at(std::string message, const yaml_mark_t& mark) { return YamlError{std::move(message), position_of(mark)}; }

// A finished node: its value, how many values it stands for once aliases are expanded,
// its collection height (0 for a scalar), and for a scalar its text (used as a key).
struct Node {
  json::Value value;
  std::size_t size = 1;
  std::size_t height = 0;
  std::optional<std::string> scalar_text;
  yaml_mark_t mark{};
};

struct Anchor {
  json::Value value;
  std::size_t size = 1;
  std::size_t height = 0;
  std::optional<std::string> scalar_text;
};

// A repeated key is refused where it stands. The first keys of a mapping are scanned as
// they come; past them, a repeat is found by ordering the keys once, at the mapping's end
// or at the first failure of the read, whichever comes first (see Parser::repeated_first).
constexpr std::size_t kScannedKeys = 16;

// A member of an open mapping. The members of every open mapping wait on one stack of the
// parser, each mapping's above those of the mappings around it, until their mapping ends
// and becomes one object: a mapping costs no growing buffers of its own.
struct Member {
  json::Value value;
  std::size_t key_begin = 0;  // the key's text in Parser::key_text_
  std::size_t key_end = 0;
  yaml_mark_t key_mark{};     // where the key stands
};

struct Frame {
  bool is_map = false;
  json::Array array;
  std::size_t members = 0;   // where this mapping's members start on the member stack
  std::size_t key_text = 0;  // where the text of its keys starts
  bool has_key = false;      // a key read, its value not yet complete
  std::size_t key_begin = 0;  // that key's text in Parser::key_text_, and where it stands
  std::size_t key_end = 0;
  yaml_mark_t key_mark{};
  std::string anchor;
  std::size_t size = 1;
  std::size_t height = 1;
  yaml_mark_t mark{};
};

class Parser {
 public:
  explicit Parser(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  std::expected<json::Value, YamlError> run();

 private:
  struct Event {
    yaml_event_t e;
    ~Event() { yaml_event_delete(&e); }
  };

  YamlError parser_error() const;
  std::expected<void, YamlError> on_scalar(const yaml_event_t& e);
  std::expected<void, YamlError> on_alias(const yaml_event_t& e);
  std::expected<void, YamlError> on_start(const yaml_event_t& e, bool is_map);
  std::expected<void, YamlError> on_end();
  std::expected<void, YamlError> add(Node node);
  YamlError repeated_first(YamlError failure) const;
  std::string_view key_text(std::size_t begin, std::size_t end) const {
    return std::string_view(key_text_).substr(begin, end - begin);
  }
  bool has_key(const Frame& f, std::size_t members_end, std::string_view key) const;
  std::optional<YamlError> repeated_key(const Frame& f, std::size_t members_end) const;
  json::Object build_object(const Frame& f);

  yaml_parser_t parser_;
  std::vector<Frame> stack_;
  std::vector<Member> members_;  // the members of the open mappings, innermost last
  std::string key_text_;         // their keys' text, and the pending keys', in the same order
  std::unordered_map<std::string, Anchor> anchors_;
  std::size_t alias_total_ = 0;
  std::optional<json::Value> root_;
};

YamlError Parser::parser_error() const {
  std::string message = parser_.problem ? parser_.problem : "unknown YAML error";
  if (parser_.error == YAML_READER_ERROR) {
    // The reader knows only a byte offset.
    message += " at byte offset " + std::to_string(parser_.problem_offset);
    return YamlError{std::move(message), std::nullopt};
  }
  if (parser_.context) {
    message += ' ';
    message += parser_.context;
  }
  return error_at(std::move(message), parser_.problem_mark);
}

std::expected<json::Value, YamlError> Parser::run() {
  bool seen_document = false;
  for (;;) {
    Event ev;
    if (!yaml_parser_parse(&parser_, &ev.e)) return std::unexpected(repeated_first(parser_error()));
    const yaml_event_t& e = ev.e;
    std::expected<void, YamlError> step;
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        if (!seen_document) return std::unexpected(YamlError{"no YAML document in the text", std::nullopt});
        return std::move(*root_);
      case YAML_DOCUMENT_START_EVENT:
        if (seen_document) return std::unexpected(error_at("more than one YAML document in the text", e.start_mark));
        seen_document = true;
        break;
      case YAML_SCALAR_EVENT: step = on_scalar(e); break;
      case YAML_ALIAS_EVENT: step = on_alias(e); break;
      case YAML_SEQUENCE_START_EVENT: step = on_start(e, false); break;
      case YAML_MAPPING_START_EVENT: step = on_start(e, true); break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: step = on_end(); break;
      default: break;
    }
    if (!step) return std::unexpected(repeated_first(std::move(step.error())));
  }
}

std::expected<void, YamlError> Parser::on_scalar(const yaml_event_t& e) {
  std::string text(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
  std::string_view tag = as_view(e.data.scalar.tag);
  json::Value value;
  if (tag.empty()) {
    value = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE ? resolve_plain(text) : json::Value(text);
  } else if (tag == "!" || tag == kTagStr) {
    value = json::Value(text);
  } else if (tag == kTagNull || tag == kTagBool || tag == kTagInt || tag == kTagFloat) {
    std::optional<json::Value> v = tag == kTagNull   ? resolve_null(text)
                                   : tag == kTagBool ? resolve_bool(text)
                                   : tag == kTagInt  ? resolve_int(text)
                                                     : resolve_float(text);
    // A float tag also takes integer text, as 1 is a valid float.
    if (!v && tag == kTagFloat) {
      if (auto i = resolve_int(text)) v = json::Value(i->as_double());
    }
    if (!v) {
      return std::unexpected(error_at("invalid value `" + text + "` for tag !!" + std::string(tag.substr(tag.rfind(':') + 1)),
                                      e.start_mark));
    }
    value = std::move(*v);
  } else {
    // Tags of the application's own carry no meaning here.
    value = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE ? resolve_plain(text) : json::Value(text);
  }
  if (e.data.scalar.anchor) anchors_[std::string(as_view(e.data.scalar.anchor))] = Anchor{value, 1, 0, text};
  return add(Node{std::move(value), 1, 0, std::move(text), e.start_mark});
}

std::expected<void, YamlError> Parser::on_alias(const yaml_event_t& e) {
  std::string name(as_view(e.data.alias.anchor));
  auto it = anchors_.find(name);
  if (it == anchors_.end()) return std::unexpected(error_at("unknown anchor `" + name + "`", e.start_mark));
  const Anchor& a = it->second;
  // Counting expanded values bounds what a later reader of the value may walk.
  if (a.size > kMaxAliasExpansion - alias_total_) {
    return std::unexpected(error_at("aliases expand to more than " + std::to_string(kMaxAliasExpansion) + " values",
                                    e.start_mark));
  }
  alias_total_ += a.size;
  if (stack_.size() + a.height > kMaxYamlDepth) return std::unexpected(error_at("recursion limit exceeded", e.start_mark));
  return add(Node{a.value, a.size, a.height, a.scalar_text, e.start_mark});
}

std::expected<void, YamlError> Parser::on_start(const yaml_event_t& e, bool is_map) {
  if (stack_.size() >= kMaxYamlDepth) return std::unexpected(error_at("recursion limit exceeded", e.start_mark));
  const yaml_char_t* anchor = is_map ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
  Frame f;
  f.is_map = is_map;
  f.members = members_.size();
  f.key_text = key_text_.size();
  f.anchor = std::string(as_view(anchor));
  f.mark = e.start_mark;  // a collection used as a key is refused at its end, but named at its start
  stack_.push_back(std::move(f));
  return {};
}

// The object of the innermost mapping's members, which leave the member stack.
json::Object Parser::build_object(const Frame& f) {
  std::size_t n = members_.size() - f.members;
  json::Object object;
  if (n <= kScannedKeys) {
    // Few members: sorted inserts into one block cost less than gathering and ordering.
    object.reserve(n);
    for (std::size_t i = f.members; i < members_.size(); ++i) {
      Member& m = members_[i];
      object.emplace(key_text(m.key_begin, m.key_end), std::move(m.value));
    }
  } else {
    json::ObjectBuilder builder;
    builder.reserve(n);
    for (std::size_t i = f.members; i < members_.size(); ++i) {
      Member& m = members_[i];
      builder.add(key_text(m.key_begin, m.key_end), std::move(m.value));
    }
    object = builder.build();
  }
  members_.resize(f.members);
  key_text_.resize(f.key_text);
  return object;
}

std::expected<void, YamlError> Parser::on_end() {
  Frame& top = stack_.back();
  if (top.is_map && members_.size() - top.members > kScannedKeys) {
    if (auto repeat = repeated_key(top, members_.size())) return std::unexpected(std::move(*repeat));
  }
  Node node;
  node.value = top.is_map ? json::Value(build_object(top)) : json::Value(std::move(top.array));
  node.size = top.size;
  node.height = top.height;
  node.mark = top.mark;
  std::string anchor = std::move(top.anchor);
  stack_.pop_back();
  if (!anchor.empty()) anchors_[std::move(anchor)] = Anchor{node.value, node.size, node.height, std::nullopt};
  return add(std::move(node));
}

// Whether `key` is among the members of mapping `f`, which end at `members_end`.
bool Parser::has_key(const Frame& f, std::size_t members_end, std::string_view key) const {
  for (std::size_t i = f.members; i < members_end; ++i)
    if (key_text(members_[i].key_begin, members_[i].key_end) == key) return true;
  return false;
}

// The repeated key of a mapping read so far that comes first in the text, if any; its
// members end at `members_end`. The first kScannedKeys keys were checked as they came.
std::optional<YamlError> Parser::repeated_key(const Frame& f, std::size_t members_end) const {
  if (!f.is_map) return std::nullopt;
  std::size_t n = members_end - f.members;
  const Member* members = members_.data() + f.members;
  auto key_of = [&](std::size_t i) { return key_text(members[i].key_begin, members[i].key_end); };
  if (n > kScannedKeys) {
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    auto key = [&](std::size_t i) { return key_of(order[i]); };
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key_of(a) < key_of(b); });
    std::optional<std::uint32_t> first;
    for (std::size_t i = 1; i < n; ++i) {
      // Equal keys stay in input order: the second of a run is that key's first repeat.
      bool second = key(i) == key(i - 1) && (i < 2 || key(i - 1) != key(i - 2));
      if (second && (!first || order[i] < *first)) first = order[i];
    }
    if (first) return error_at("duplicate key `" + std::string(key_of(*first)) + "`", members[*first].key_mark);
  }
  // A key past the scanned ones whose value is still being read.
  if (f.has_key && n >= kScannedKeys) {
    std::string_view pending = key_text(f.key_begin, f.key_end);
    if (has_key(f, members_end, pending)) return error_at("duplicate key `" + std::string(pending) + "`", f.key_mark);
  }
  return std::nullopt;
}

// A failure of the read gives way to a repeated key met before it: the outermost open
// mapping's keys all come before the inner ones'. The members of each open mapping end
// where those of the next one start.
YamlError Parser::repeated_first(YamlError failure) const {
  for (std::size_t i = 0; i < stack_.size(); ++i) {
    std::size_t end = i + 1 < stack_.size() ? stack_[i + 1].members : members_.size();
    if (auto repeat = repeated_key(stack_[i], end)) return std::move(*repeat);
  }
  return failure;
}

std::expected<void, YamlError> Parser::add(Node node) {
  if (stack_.empty()) {
    root_ = std::move(node.value);
    return {};
  }
  Frame& top = stack_.back();
  top.size += node.size;
  top.height = std::max(top.height, node.height + 1);
  if (!top.is_map) {
    top.array.push_back(std::move(node.value));
    return {};
  }
  if (!top.has_key) {
    if (!node.scalar_text) return std::unexpected(error_at("mapping key must be a scalar", node.mark));
    if (members_.size() - top.members < kScannedKeys && has_key(top, members_.size(), *node.scalar_text)) {
      return std::unexpected(error_at("duplicate key `" + *node.scalar_text + "`", node.mark));
    }
    top.has_key = true;
    top.key_begin = key_text_.size();
    key_text_ += *node.scalar_text;
    top.key_end = key_text_.size();
    top.key_mark = node.mark;
    return {};
  }
  members_.push_back(Member{std::move(node.value), top.key_begin, top.key_end, top.key_mark});
  top.has_key = false;
  return {};
}

}  // namespace

std::string YamlError::display() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

std::expected<json::Value, YamlError> parse_yaml(std::string_view text) { return Parser(text).run(); }

}  // namespace brenvik::graph
