/*
 * Tests check that build_component dispatches on the exact kind string before it reads params, and
 * that the shared param readers turn JSON fields into typed values or ComponentErrors. The reader
 * table pairs a params literal with a captureless lambda that calls one reader and renders the
 * outcome through show(). Either the value is rendered as text or the error's display text is
 * given, so one string comparison covers both outcomes.
 */
#include <gtest/gtest.h>

#include "brenvik/components/params.hpp"
#include "run_component.hpp"

namespace brenvik::components {
namespace {

using testing::json_of;
using testing::run;

TEST(Factory, KindNamesMatchExactlyAndBeforeParams) {
  const char* router = R"({"from":"a","into":"b","defaultRoute":"x","rules":[]})";
  EXPECT_EQ(run("router", router), R"({"b":"x"})");
  // Kinds are matched exactly, with case and surrounding spaces counting, and an unknown kind is
  // reported even when its params are not an object.
  for (const char* kind : {"Router", " router", "router ", "routers", ""}) {
    EXPECT_EQ(run(kind, "null"), std::string("unknown component kind: ") + kind);
  }
  EXPECT_EQ(run("nope", "[1]"), "unknown component kind: nope");
}

TEST(Factory, NonObjectParamsHoldNothing) {
  for (const char* params : {"null", "[]", "\"s\"", "3"}) {
    // Params that are not an object are read as having no keys, so the first required param,
    // `from`, is reported missing.
    EXPECT_EQ(run("router", params), "component router: missing required param `from`");
  }
}

TEST(Factory, FirstFaultInReadingOrderWins) {
  // Only the first failing param is reported, even though `into` and the others are also missing.
  EXPECT_EQ(run("router", R"({"from":1})"), "component router: param `from` is invalid: expected a string");
}

TEST(Factory, KindListOrderAndEveryOwnKindBuilds) {
  const auto& kinds = kComponentKinds;
  // The list holds exactly 31 kinds, from promptBuilder first to councilAggregate last.
  ASSERT_EQ(kinds.size(), 31u);
  EXPECT_EQ(kinds.front(), "promptBuilder");
  EXPECT_EQ(kinds.back(), "councilAggregate");
  // The kinds of this library's families: an empty object reports a param, never the kind.
  for (std::string_view kind : {"retriever", "semanticRetriever", "reranker", "bm25Retriever", "keywordRetriever",
                                "mergeRanker", "router", "conditionalRouter", "metadataFilter", "fieldMapper",
                                "fieldExtractor", "documentJoiner", "deduplicator", "listJoiner", "documentWriter"}) {
    // A MissingParam error, not an unknown-kind error, proves that the factory recognises each
    // listed kind.
    auto built = build_component(kind, json_of("{}"));
    ASSERT_FALSE(built.has_value()) << kind;
    EXPECT_EQ(built.error().error, ComponentError::Kind::MissingParam) << kind;
  }
}

// One reader call per row: its result rendered as text, or the error's display text.
struct ReaderCase {
  const char* params;
  // A plain function pointer works because every lambda in the table is captureless.
  std::string (*read)(const json::Value&);
  const char* expected;
};

template <class T>
std::string show(const ParamResult<T>& r, std::string (*render)(const T&)) {
  // The error branch uses the same display text that components report.
  return r ? render(*r) : fmt_component_error(r.error());
}
// The angle brackets make an empty string visible: "" renders as "<>".
std::string str(const std::string& s) { return "<" + s + ">"; }
std::string opt_str(const std::optional<std::string>& s) { return s ? str(*s) : "absent"; }
std::string opt_uint(const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : "absent"; }
// std::to_string prints six decimals, so 1 renders as "1.000000".
std::string opt_num(const std::optional<double>& v) { return v ? std::to_string(*v) : "absent"; }
std::string uint(const std::uint64_t& v) { return std::to_string(v); }
std::string boolean(const bool& b) { return b ? "true" : "false"; }
std::string strs(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += str(s);
  return "[" + out + "]";
}
std::string opt_strs(const std::optional<std::vector<std::string>>& v) { return v ? strs(*v) : "absent"; }
// Each doc renders as "id=content;", so an empty content shows as "a=;".
std::string docs(const std::vector<InlineDoc>& v) {
  std::string out;
  for (const auto& d : v) out += d.id + "=" + d.content + ";";
  return out;
}

// Across the cases, null counts as absent for every reader, and an empty string satisfies a
// required string. A uint must be a plain non-negative integer: 3.0, -1 and 2^64, one past the
// uint64 maximum, all fail. Strings are never coerced to numbers or booleans, and 1 is not a
// boolean.
TEST(Params, ReadersFollowTheirTypeRules) {
  const ReaderCase cases[] = {
      {R"({"into":null})", [](const json::Value& p) { return show(param_required_str("k", p, "into"), str); },
       "component k: missing required param `into`"},
      {R"({"into":""})", [](const json::Value& p) { return show(param_required_str("k", p, "into"), str); }, "<>"},
      {R"({"into":1})", [](const json::Value& p) { return show(param_optional_str("k", p, "into"), opt_str); },
       "component k: param `into` is invalid: expected a string"},
      {R"({"into":null})", [](const json::Value& p) { return show(param_optional_str("k", p, "into"), opt_str); }, "absent"},
      {R"({"k":3})", [](const json::Value& p) { return show(param_optional_uint("c", p, "k"), opt_uint); }, "3"},
      {R"({"k":null})", [](const json::Value& p) { return show(param_optional_uint("c", p, "k"), opt_uint); }, "absent"},
      {R"({"k":3.0})", [](const json::Value& p) { return show(param_optional_uint("c", p, "k"), opt_uint); },
       "component c: param `k` is invalid: expected a non-negative integer"},
      {R"({"k":-1})", [](const json::Value& p) { return show(param_optional_uint("c", p, "k"), opt_uint); },
       "component c: param `k` is invalid: expected a non-negative integer"},
      {R"({"k":18446744073709551616})", [](const json::Value& p) { return show(param_optional_uint("c", p, "k"), opt_uint); },
       "component c: param `k` is invalid: expected a non-negative integer"},
      {R"({"k":"3"})", [](const json::Value& p) { return show(param_required_uint("c", p, "k"), uint); },
       "component c: param `k` is invalid: expected a non-negative integer"},
      {R"({})", [](const json::Value& p) { return show(param_required_uint("c", p, "k"), uint); },
       "component c: missing required param `k`"},
      {R"({"t":1})", [](const json::Value& p) { return show(param_optional_number("c", p, "t"), opt_num); }, "1.000000"},
      {R"({"t":-2})", [](const json::Value& p) { return show(param_optional_number("c", p, "t"), opt_num); }, "-2.000000"},
      {R"({"t":"0.5"})", [](const json::Value& p) { return show(param_optional_number("c", p, "t"), opt_num); },
       "component c: param `t` is invalid: expected a number"},
      {R"({"trim":"true"})", [](const json::Value& p) { return show(param_bool("c", p, "trim", true), boolean); },
       "component c: param `trim` is invalid: expected a boolean"},
      {R"({"trim":null})", [](const json::Value& p) { return show(param_bool("c", p, "trim", true), boolean); }, "true"},
      {R"({"trim":1})", [](const json::Value& p) { return show(param_bool("c", p, "trim", true), boolean); },
       "component c: param `trim` is invalid: expected a boolean"},
      {R"({"f":null})", [](const json::Value& p) { return show(param_string_array("c", p, "f"), strs); },
       "component c: param `f` is invalid: expected an array of strings"},
      {R"({"f":[]})", [](const json::Value& p) { return show(param_string_array("c", p, "f"), strs); }, "[]"},
      {R"({"f":["a",2]})", [](const json::Value& p) { return show(param_string_array("c", p, "f"), strs); },
       "component c: param `f` is invalid: entry 1 is not a string"},
      {R"({"f":["a","","a"]})", [](const json::Value& p) { return show(param_string_array("c", p, "f"), strs); }, "[<a><><a>]"},
      {R"([])", [](const json::Value& p) { return show(param_string_array("c", p, "f"), strs); },
       "component c: missing required param `f`"},
      {R"({"f":null})", [](const json::Value& p) { return show(param_optional_string_array("c", p, "f"), opt_strs); }, "absent"},
      {R"({"f":"x"})", [](const json::Value& p) { return show(param_optional_string_array("c", p, "f"), opt_strs); },
       "component c: param `f` is invalid: expected an array of strings"},
      {R"({"docs":[{"id":"a","content":"x"},{"id":7,"content":"y"}]})",
       [](const json::Value& p) { return show(param_docs("c", p), docs); },
       "component c: param `docs` is invalid: doc 1 is missing a string `id`"},
      {R"({"docs":["x"]})", [](const json::Value& p) { return show(param_docs("c", p), docs); },
       "component c: param `docs` is invalid: doc 0 is missing a string `id`"},
      {R"({"docs":[{"id":"a"}]})", [](const json::Value& p) { return show(param_docs("c", p), docs); },
       "component c: param `docs` is invalid: doc 0 is missing a string `content`"},
      {R"({"docs":null})", [](const json::Value& p) { return show(param_docs("c", p), docs); },
       "component c: param `docs` is invalid: expected an array of { id, content }"},
      {R"({"docs":[{"id":"a","content":"x","extra":1},{"id":"a","content":""}]})",
       [](const json::Value& p) { return show(param_docs("c", p), docs); }, "a=x;a=;"},
  };
  // Each params literal is parsed here and then handed to that row's reader.
  for (const auto& c : cases) EXPECT_EQ(c.read(json_of(c.params)), c.expected) << c.params;
}

}  // namespace
}  // namespace brenvik::components
