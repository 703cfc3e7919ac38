// router, conditionalRouter, metadataFilter: decide by the value of a channel or field.
#include <memory>

#include "brenvik/components/helpers.hpp"
#include "brenvik/components/params.hpp"
#include "family.hpp"

namespace brenvik::components {
namespace {

// Turns an index into text for the error messages below.
std::string at(std::size_t i) { return std::to_string(i); }

// ---- predicates --------------------------------------------------------------------------

enum class Op : std::uint8_t { Equals, NotEquals, Contains, Exists, Absent, Gt, Gte, Lt, Lte };

// Matches the name exactly against the nine entries. An unknown name gives nullopt, which every
// builder reports as an invalid op.
std::optional<Op> op_from_name(std::string_view name) {
  static constexpr std::pair<std::string_view, Op> kOps[] = {
      {"equals", Op::Equals}, {"notEquals", Op::NotEquals}, {"contains", Op::Contains},
      {"exists", Op::Exists}, {"absent", Op::Absent},       {"gt", Op::Gt},
      {"gte", Op::Gte},       {"lt", Op::Lt},               {"lte", Op::Lte},
  };
  for (const auto& [n, op] : kOps) {
    if (n == name) return op;
  }
  return std::nullopt;
}

bool is_numeric_op(Op op) { return op == Op::Gt || op == Op::Gte || op == Op::Lt || op == Op::Lte; }

// The predicate's value, in the forms the operators compare.
struct Operand {
  // Compared against the field's text by equals, notEquals and contains.
  std::string text;             // value_as_text of the value
  // Empty for a non-number value, so gt, gte, lt and lte then never hold.
  std::optional<double> number;  // the value when it is a JSON number

  static Operand of(const json::Value& v) {
    return Operand{value_as_text(v), v.is_number() ? std::optional<double>(v.as_double()) : std::nullopt};
  }
};

// `field` is what the path resolved to, nullptr when missing.
bool holds(Op op, const json::Value* field, const Operand& value) {
  std::string storage;  // the field's text when it is not a string itself
  switch (op) {
    case Op::Equals:
      return field != nullptr && text_of(*field, storage) == value.text;
    case Op::NotEquals:
      // A missing field counts as not equal to any value.
      return field == nullptr || text_of(*field, storage) != value.text;
    case Op::Contains:
      return field != nullptr && text_of(*field, storage).find(value.text) != std::string_view::npos;
    case Op::Exists:
      return field != nullptr;
    case Op::Absent:
      return field == nullptr;
    default:
      break;
  }
  // The ordered ops compare numbers only: a field holding the string "5" never satisfies gt 3, and
  // neither does a missing field.
  if (field == nullptr || !field->is_number() || !value.number) return false;
  const double f = field->as_double(), v = *value.number;
  switch (op) {
    case Op::Gt: return f > v;
    case Op::Gte: return f >= v;
    case Op::Lt: return f < v;
    // Only Lte can reach here, since the four non-numeric ops returned in the first switch.
    default: return f <= v;
  }
}

// ---- router ------------------------------------------------------------------------------

struct RouteRule {
  std::string route;
  // A rule with neither equals nor contains is skipped by Router::run. A rule with both needs both
  // to match.
  std::optional<std::string> equals;
  std::optional<std::string> contains;
};

struct Router {
  std::string from;
  std::string default_route;
  std::string into;
  // Held through a shared pointer to const, so copies of the Router share one rule list and cannot
  // change it.
  std::shared_ptr<const std::vector<RouteRule>> rules;

  // The first rule that matches wins; with no match the route is default_route. For text "billing
  // issue" and rules [{route "a", contains "bill"}, {route "b", equals "billing issue"}], the
  // route is "a".
  runtime::Channels run(const runtime::Channels& channels) const {
    std::string storage;
    const std::string_view text = channel_text(channels, from, storage);
    std::string route = default_route;
    for (const RouteRule& rule : *rules) {
      if (!rule.equals && !rule.contains) continue;
      if (rule.equals && text != *rule.equals) continue;
      if (rule.contains && text.find(*rule.contains) == std::string::npos) continue;
      route = rule.route;
      break;
    }
    return channel_update(into, json::Value(std::move(route)));
  }
};

// An optional string member of a rule: null counts as absent; false for any other non-string.
bool optional_rule_text(const json::Value& rule, std::string_view key, std::optional<std::string>& out) {
  const json::Value* v = rule.find(key);
  // Leaves out untouched when the key is absent or null, so the rule's optional stays empty.
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->as_string();
  return true;
}

BuildResult build_router(const json::Value& params) {
  constexpr std::string_view kKind = "router";
  COMPONENT_READ(from, param_required_str(kKind, params, "from"));
  COMPONENT_READ(into, param_required_str(kKind, params, "into"));
  COMPONENT_READ(default_route, param_required_str(kKind, params, "defaultRoute"));
  COMPONENT_READ(list, param_array(kKind, params, "rules", "expected an array of rules"));
  std::vector<RouteRule> rules;
  const json::Array& items = *list;
  // Building stops at the first bad rule, and its index goes into the error message.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const json::Value* route = items[i].find("route");
    if (route == nullptr || !route->is_string()) {
      return std::unexpected(ComponentError::invalid_param(kKind, "rules", "rule " + at(i) + " is missing a string `route`"));
    }
    RouteRule rule{std::string(route->as_string()), std::nullopt, std::nullopt};
    if (!optional_rule_text(items[i], "equals", rule.equals)) {
      return std::unexpected(ComponentError::invalid_param(kKind, "rules", "rule " + at(i) + " `equals` must be a string"));
    }
    if (!optional_rule_text(items[i], "contains", rule.contains)) {
      return std::unexpected(ComponentError::invalid_param(kKind, "rules", "rule " + at(i) + " `contains` must be a string"));
    }
    rules.push_back(std::move(rule));
  }
  return make_component(Router{std::move(from), std::move(default_route), std::move(into),
                               std::make_shared<const std::vector<RouteRule>>(std::move(rules))});
}

// ---- conditional router --------------------------------------------------------------------

// A path over the object of all channels, without building that object: the first piece names
// the channel.
const json::Value* resolve_in_channels(const runtime::Channels& channels, std::string_view path) {
  // With path "doc.meta.lang", the channel "doc" is looked up and "meta.lang" resolved inside it.
  // A path with no dot makes substr(0, npos) the whole path, which then names the channel itself.
  const std::size_t dot = path.find('.');
  auto it = channels.find(path.substr(0, dot));
  if (it == channels.end()) return nullptr;
  if (dot == std::string_view::npos) return &it->second;
  return resolve_dotted_path(it->second, path.substr(dot + 1));
}

struct ConditionalBranch {
  std::string field;
  Op op;
  std::string route;
  Operand value;
};

struct ConditionalRouter {
  std::string default_route;
  std::string into;
  std::shared_ptr<const std::vector<ConditionalBranch>> branches;

  runtime::Channels run(const runtime::Channels& channels) const {
    std::string route = default_route;
    for (const ConditionalBranch& branch : *branches) {
      // The field path is resolved again on every run, against the current channels. The first
      // branch whose predicate holds picks the route.
      if (holds(branch.op, resolve_in_channels(channels, branch.field), branch.value)) {
        route = branch.route;
        break;
      }
    }
    return channel_update(into, json::Value(std::move(route)));
  }
};

BuildResult build_conditional_router(const json::Value& params) {
  constexpr std::string_view kKind = "conditionalRouter";
  COMPONENT_READ(into, param_required_str(kKind, params, "into"));
  COMPONENT_READ(default_route, param_required_str(kKind, params, "defaultRoute"));
  COMPONENT_READ(list, param_array(kKind, params, "branches", "expected an array of { when, route }"));
  auto fail = [&](std::size_t i, std::string rest) {
    return std::unexpected(ComponentError::invalid_param(kKind, "branches", "branch " + at(i) + rest));
  };
  std::vector<ConditionalBranch> branches;
  const json::Array& items = *list;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const json::Value* route = items[i].find("route");
    if (route == nullptr || !route->is_string()) return fail(i, " is missing a string `route`");
    const json::Value* when = items[i].find("when");
    // Only `when`, its field and its op are required; a missing `value` becomes an Operand of a
    // default json::Value.
    if (when == nullptr) return fail(i, " is missing a `when` predicate");
    const json::Value* field = when->find("field");
    if (field == nullptr || !field->is_string()) return fail(i, " `when` is missing a string `field`");
    const json::Value* op_name = when->find("op");
    if (op_name == nullptr || !op_name->is_string()) return fail(i, " `when` is missing a string `op`");
    const std::optional<Op> op = op_from_name(op_name->as_string());
    if (!op) return fail(i, " `when` has unknown op `" + std::string(op_name->as_string()) + "`");
    const json::Value* value = when->find("value");
    // No numeric-value check is made here. A numeric op whose value is not a number is accepted,
    // and that branch then never holds.
    branches.push_back(ConditionalBranch{std::string(field->as_string()), *op, std::string(route->as_string()),
                                         Operand::of(value != nullptr ? *value : json::Value())});
  }
  return make_component(ConditionalRouter{std::move(default_route), std::move(into),
                                          std::make_shared<const std::vector<ConditionalBranch>>(std::move(branches))});
}

// ---- metadata filter -----------------------------------------------------------------------

struct MetadataFilter {
  std::string from;
  std::string into;
  std::string field;
  Op op;
  Operand value;

  runtime::Channels run(const runtime::Channels& channels) const {
    json::Array kept;
    // If the channel is missing or not an array, the pointer is null and an empty list is written
    // to `into`.
    if (const json::Array* items = channel_array(channels, from)) {
      // Kept items are copies that share their payloads with the channel's.
      for (const json::Value& item : *items) {
        // The field path is resolved inside each item, not over the channels as in the conditional
        // router.
        if (holds(op, resolve_dotted_path(item, field), value)) kept.push_back(item);
      }
    }
    return channel_update(into, json::Value(std::move(kept)));
  }
};

BuildResult build_metadata_filter(const json::Value& params) {
  constexpr std::string_view kKind = "metadataFilter";
  COMPONENT_READ(from, param_required_str(kKind, params, "from"));
  COMPONENT_READ(into, param_required_str(kKind, params, "into"));
  COMPONENT_READ(field, param_required_str(kKind, params, "field"));
  COMPONENT_READ(op_name, param_required_str(kKind, params, "op"));
  const std::optional<Op> op = op_from_name(op_name);
  if (!op) return std::unexpected(ComponentError::invalid_param(kKind, "op", "unknown op `" + op_name + "`"));
  const json::Value* value = param_lookup(params, "value");
  // Null counts as missing. Only exists and absent may omit the value, which they never read.
  if (*op != Op::Exists && *op != Op::Absent && (value == nullptr || value->is_null())) {
    return std::unexpected(ComponentError::missing_param(kKind, "value"));
  }
  // Numeric ops are neither exists nor absent, so the check above has already ensured value is
  // non-null before it is dereferenced here.
  if (is_numeric_op(*op) && !value->is_number()) {
    return std::unexpected(ComponentError::invalid_param(kKind, "value", "numeric op requires a numeric value"));
  }
  return make_component(MetadataFilter{std::move(from), std::move(into), std::move(field), *op,
                                       Operand::of(value != nullptr ? *value : json::Value())});
}

// Kind name and builder pairs for this family, handed out by router_kinds.
constexpr KindEntry kKinds[] = {
    {"router", &build_router},
    {"conditionalRouter", &build_conditional_router},
    {"metadataFilter", &build_metadata_filter},
};

}  // namespace

std::span<const KindEntry> router_kinds() { return kKinds; }

}  // namespace brenvik::components
