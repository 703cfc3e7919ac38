/*
 * Table checks for router, conditionalRouter and metadataFilter, each built and run once through
 * testing::run. Successful runs compare the compact JSON of the writes. The build-error tables
 * give only params, so the channels default to "{}" and the expected text is the error's display
 * text.
 */
#include <gtest/gtest.h>

#include "run_component.hpp"

namespace brenvik::components {
namespace {

using testing::expect_runs;
using testing::KindRunCase;
using testing::run;

TEST(Router, FirstMatchingRuleOrDefault) {
  // Rule "only" has no test and never matches, even for "no", which falls to the default. Rule
  // "both" needs both of its tests to hold. Matching is case-sensitive, so "Yes" lands on "eq". A
  // null `equals` counts as absent.
  const char* rules =
      R"({"from":"a","into":"r","defaultRoute":"d","rules":[{"route":"only"},{"route":"both","equals":"yes please","contains":"yes"},{"route":"eq","equals":"Yes"},{"route":"has","contains":"yes","equals":null}]})";
  // An absent channel compares as empty text, so an empty `equals` matches it here, and an empty
  // `contains` matches it in the last case.
  const char* empty_tests = R"({"from":"a","into":"r","defaultRoute":"d","rules":[{"route":"e","equals":""}]})";
  // Rules are tried in list order and the first match wins, so "yes please" takes "both" before
  // "has". The object holding a `reasoning` string is expected to satisfy both tests of "both".
  const KindRunCase cases[] = {
      {R"({"from":"a","into":"r","defaultRoute":"d","rules":[]})", R"({"a":"x"})", R"({"r":"d"})"},
      {rules, R"({"a":"yes please"})", R"({"r":"both"})"},
      {rules, R"({"a":"Yes"})", R"({"r":"eq"})"},
      {rules, R"({"a":"oh yes"})", R"({"r":"has"})"},
      {rules, R"({"a":"no"})", R"({"r":"d"})"},
      {rules, R"({"a":{"reasoning":"final: yes please","approvalRequests":[]}})", R"({"r":"both"})"},
      {empty_tests, "{}", R"({"r":"e"})"},
      {R"({"from":"a","into":"r","defaultRoute":"d","rules":[{"route":"c","contains":""}]})", "{}", R"({"r":"c"})"},
  };
  expect_runs("router", cases);
}

TEST(Router, BuildErrors) {
  // Errors follow read order: a bad `from` is reported before the missing `rules`, and a bad
  // `equals` before a bad `contains`. Rule indexes are zero-based, and a non-object rule counts as
  // missing its `route`.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"from":1})", "component router: param `from` is invalid: expected a string"},
      {R"({"from":"a","into":"r","defaultRoute":"d"})", "component router: missing required param `rules`"},
      {R"({"from":"a","into":"r","defaultRoute":"d","rules":null})", "component router: param `rules` is invalid: expected an array of rules"},
      {R"({"from":"a","into":"r","defaultRoute":"d","rules":[{"route":"x"},{}]})",
       "component router: param `rules` is invalid: rule 1 is missing a string `route`"},
      {R"({"from":"a","into":"r","defaultRoute":"d","rules":["x"]})",
       "component router: param `rules` is invalid: rule 0 is missing a string `route`"},
      {R"({"from":"a","into":"r","defaultRoute":"d","rules":[{"route":"x","equals":1,"contains":2}]})",
       "component router: param `rules` is invalid: rule 0 `equals` must be a string"},
      {R"({"from":"a","into":"r","defaultRoute":"d","rules":[{"route":"x","contains":false}]})",
       "component router: param `rules` is invalid: rule 0 `contains` must be a string"},
  };
  for (const auto& [params, message] : cases) EXPECT_EQ(run("router", params), message);
}

// Builds one branch routed to "hit", with "d" as the default. There is no `from`, because each
// predicate names its own field.
std::string branch(const char* when) {
  return std::string(R"({"into":"r","defaultRoute":"d","branches":[{"route":"hit","when":)") + when + "}]}";
}

TEST(ConditionalRouter, PredicatesOverChannels) {
  // `gte` is inclusive, and numeric ops do not match strings such as "0.9". Dotted fields walk
  // nested objects but do not index arrays, so "items.0" misses.
  const std::string gte = branch(R"({"field":"score","op":"gte","value":0.5})");
  const std::string lang = branch(R"({"field":"doc.meta.lang","op":"equals","value":"en"})");
  const std::string idx = branch(R"({"field":"items.0","op":"exists"})");
  // With no `value`, `equals` compares against null: an explicit null hits, while an absent field
  // misses. An absent field counts as differing for notEquals, but it fails contains even with an
  // empty needle.
  const std::string eq_empty = branch(R"({"field":"x","op":"equals"})");
  const std::string differs = branch(R"({"field":"x","op":"notEquals","value":"a"})");
  const std::string contains = branch(R"({"field":"x","op":"contains","value":""})");
  // The string "5" equals the number 5 but the number 5.0 does not, so equality is not numeric. A
  // string `value` for gt builds without error but never matches.
  const std::string eq5 = branch(R"({"field":"x","op":"equals","value":5})");
  const std::string gt_str = branch(R"({"field":"x","op":"gt","value":"1"})");
  const std::string absent = branch(R"({"field":"x","op":"absent"})");
  const KindRunCase cases[] = {
      {gte.c_str(), R"({"score":0.5})", R"({"r":"hit"})"},
      {gte.c_str(), R"({"score":"0.9"})", R"({"r":"d"})"},
      {lang.c_str(), R"({"doc":{"meta":{"lang":"en"}}})", R"({"r":"hit"})"},
      {idx.c_str(), R"({"items":[1]})", R"({"r":"d"})"},
      {eq_empty.c_str(), R"({"x":null})", R"({"r":"hit"})"},
      {eq_empty.c_str(), "{}", R"({"r":"d"})"},
      {differs.c_str(), "{}", R"({"r":"hit"})"},
      {contains.c_str(), "{}", R"({"r":"d"})"},
      {eq5.c_str(), R"({"x":"5"})", R"({"r":"hit"})"},
      {eq5.c_str(), R"({"x":5.0})", R"({"r":"d"})"},
      {gt_str.c_str(), R"({"x":2})", R"({"r":"d"})"},
      {absent.c_str(), R"({"y":1})", R"({"r":"hit"})"},
  };
  expect_runs("conditionalRouter", cases);
}

TEST(ConditionalRouter, BuildErrors) {
  // A null `when` is reported as missing its `field`, and op names are case-sensitive.
  const std::pair<std::string, const char*> cases[] = {
      {R"({"into":"r","defaultRoute":"d","branches":{}})",
       "component conditionalRouter: param `branches` is invalid: expected an array of { when, route }"},
      {R"({"into":"r","defaultRoute":"d","branches":[{"when":{}}]})",
       "component conditionalRouter: param `branches` is invalid: branch 0 is missing a string `route`"},
      {R"({"into":"r","defaultRoute":"d","branches":[{"route":"x"}]})",
       "component conditionalRouter: param `branches` is invalid: branch 0 is missing a `when` predicate"},
      {branch("null"), "component conditionalRouter: param `branches` is invalid: branch 0 `when` is missing a string `field`"},
      {branch(R"({"field":"f","op":3})"), "component conditionalRouter: param `branches` is invalid: branch 0 `when` is missing a string `op`"},
      {branch(R"({"field":"f","op":""})"), "component conditionalRouter: param `branches` is invalid: branch 0 `when` has unknown op ``"},
      {branch(R"({"field":"f","op":"GT"})"), "component conditionalRouter: param `branches` is invalid: branch 0 `when` has unknown op `GT`"},
  };
  for (const auto& [params, message] : cases) EXPECT_EQ(run("conditionalRouter", params), message);
}

TEST(MetadataFilter, KeepsMatchingItemsInOrder) {
  // Items are kept in input order when `meta.year` is a number below 2000; the string "1999", an
  // item without `meta` and the bare 7 are dropped. A non-array or absent `from` gives [].
  // `exists` keeps a present null, and `notEquals` keeps items that lack the field, non-objects
  // included.
  const char* lt = R"({"from":"f","into":"o","field":"meta.year","op":"lt","value":2000})";
  const KindRunCase cases[] = {
      {lt, R"({"f":[{"meta":{"year":1999},"n":1},{"meta":{"year":"1999"}},{"year":1999},{"meta":{"year":1500},"n":2},7]})",
       R"({"o":[{"meta":{"year":1999},"n":1},{"meta":{"year":1500},"n":2}]})"},
      {lt, R"({"f":{"meta":{"year":1}}})", R"({"o":[]})"},
      {lt, R"({"f":"x"})", R"({"o":[]})"},
      {lt, "{}", R"({"o":[]})"},
      {R"({"from":"f","into":"o","field":"t","op":"exists"})", R"({"f":[{"t":null},{}]})", R"({"o":[{"t":null}]})"},
      {R"({"from":"f","into":"o","field":"t","op":"notEquals","value":"a"})", R"({"f":[{"t":"a"},{},"a"]})", R"({"o":[{},"a"]})"},
  };
  expect_runs("metadataFilter", cases);
}

TEST(MetadataFilter, BuildErrors) {
  // A null `value` counts as missing, and a numeric op rejects a string value at build time.
  // `absent` builds with no value.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"from":"f","into":"o","field":"t","op":"near","value":1})", "component metadataFilter: param `op` is invalid: unknown op `near`"},
      {R"({"from":"f","into":"o","field":"t","op":"equals","value":null})", "component metadataFilter: missing required param `value`"},
      {R"({"from":"f","into":"o","field":"t","op":"gt","value":"3"})",
       "component metadataFilter: param `value` is invalid: numeric op requires a numeric value"},
      {R"({"from":"f","into":"o","field":"t","op":"absent"})", "ok"},
  };
  for (const auto& [params, message] : cases) {
    const std::string got = run("metadataFilter", params);
    // A successful run returns JSON, which never starts with "component", so it is mapped to "ok".
    EXPECT_EQ(got.starts_with("component") ? got : "ok", message);
  }
}

}  // namespace
}  // namespace brenvik::components
