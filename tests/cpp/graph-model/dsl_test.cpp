/*
 * Checks the graph DSL pipeline: YAML is parsed and read into a DslGraph, checked for issues, then
 * compiled into a graph definition. The semver and subgraph-reference readers are checked too.
 * Cycle cases go through check_dsl_graph directly, while compile_graph_dsl is checked for the kind
 * of error it returns and for what it lowers.
 */
#include <gtest/gtest.h>

#include <string>

#include "brenvik/graph/dsl.hpp"
#include "brenvik/graph/yaml.hpp"

namespace brenvik::graph {
namespace {

// A parse failure is flagged but still read as a null value, so the test keeps running.
// "graph.yaml" is the name that issue locations cite.
DslGraph read(const std::string& yaml) {
  auto v = parse_yaml(yaml);
  EXPECT_TRUE(v.has_value()) << yaml;
  return read_dsl_graph(v ? *v : json::Value(), "graph.yaml");
}

// True when the checks include a cycle-without-limit issue. It also asserts that the issue is a
// warning with the fixed message.
bool warns_of_cycle(const std::string& yaml) {
  for (const DslIssue& i : check_dsl_graph(read(yaml))) {
    if (i.code == DslIssueCode::CycleWithoutLimit) {
      EXPECT_EQ(i.severity, DslSeverity::Warning);
      EXPECT_EQ(i.message, "Graph contains cycles but recursionLimit is missing.");
      return true;
    }
  }
  return false;
}

// In the last case the only cycle is a→a2→a; the duplicate a and the undeclared c2 and a2 do not
// hide it.
TEST(DslChecks, CycleWarningIsBuiltAndThenDropped) {
  struct Case {
    const char* yaml;
    bool warns;
  } cases[] = {
      {"entryNodeId: a\nnodes: [{id: a}, {id: b}]\nedges: [{id: e, from: a, to: b}, {id: f, from: b, to: a}]\n", true},
      {"entryNodeId: a\nnodes: [{id: a}]\nedges: [{id: e, from: a, to: a}]\n", true},
      {"entryNodeId: a\nrecursionLimit: 5\nnodes: [{id: a}]\nedges: [{id: e, from: a, to: a}]\n", false},
      {"entryNodeId: a\nnodes: [{id: a}, {id: b}]\nedges: [{id: e, from: a, to: b}, {id: f, from: a, to: b}]\n", false},
      // A cycle among undeclared ids is never reached: the search starts from declared nodes.
      {"entryNodeId: a\nnodes: [{id: a}]\nedges: [{id: e, from: x, to: y}, {id: f, from: y, to: x}]\n", false},
      // ... but one reached through an undeclared id from a declared node is.
      {"entryNodeId: a\nnodes: [{id: a}]\nedges: [{id: e, from: a, to: x}, {id: f, from: x, to: a}]\n", true},
      // A node met again on another branch is no cycle; one behind the start is.
      {"entryNodeId: a\nnodes: [{id: a}, {id: b}, {id: c}, {id: d}]\n"
       "edges: [{id: e, from: a, to: b}, {id: f, from: a, to: c}, {id: g, from: b, to: d}, {id: h, from: c, to: d}]\n",
       false},
      {"entryNodeId: a\nnodes: [{id: a}, {id: b}, {id: c}]\n"
       "edges: [{id: e, from: a, to: b}, {id: f, from: c, to: b}, {id: g, from: b, to: c}]\n",
       true},
      // Edges listed in another order than their starts, and a node declared twice.
      {"entryNodeId: a\nnodes: [{id: a}, {id: b}, {id: c}]\nedges: [{id: e, from: b, to: a}, {id: f, from: a, to: c}]\n",
       false},
      {"entryNodeId: a\nnodes: [{id: a}, {id: c}, {id: a}]\n"
       "edges: [{id: e, from: a, to: c}, {id: f, from: c, to: c2}, {id: g, from: a, to: a2}, {id: h, from: a2, to: a}]\n",
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(warns_of_cycle(c.yaml), c.warns) << c.yaml;
  // The cycle is only a warning, so keeping errors leaves nothing and the graph still compiles.
  auto kept = keep_dsl_errors(check_dsl_graph(read(cases[0].yaml)));
  EXPECT_TRUE(kept.empty());
  EXPECT_TRUE(compile_graph_dsl(cases[0].yaml).has_value());
}

// Builds the path n0→n1→…→n(n−1). The optional edge from the last node back to n0 closes one cycle
// through all of them.
std::string chain(int n, bool back_edge) {
  std::string y = "entryNodeId: n0\nnodes:\n";
  for (int i = 0; i < n; ++i) y += "- {id: n" + std::to_string(i) + "}\n";
  y += "edges:\n";
  for (int i = 0; i + 1 < n; ++i) {
    y += "- {id: e" + std::to_string(i) + ", from: n" + std::to_string(i) + ", to: n" + std::to_string(i + 1) + "}\n";
  }
  if (back_edge) y += "- {id: back, from: n" + std::to_string(n - 1) + ", to: n0}\n";
  return y;
}

// The cycle search walks a 100,000-node path; it must not recurse natively (ASan's stack
// would overflow long before).
TEST(DslChecks, HundredThousandNodeChain) {
  for (bool back : {false, true}) {
    std::string y = chain(100'000, back);
    EXPECT_EQ(warns_of_cycle(y), back);
    auto def = compile_graph_dsl(y);
    ASSERT_TRUE(def.has_value()) << def.error().display();
    EXPECT_EQ(def->nodes.size(), 100'000u);
  }
}

TEST(DslCompile, OneKindOfFailurePerCompile) {
  auto parse = compile_graph_dsl("a: [");
  ASSERT_FALSE(parse);
  EXPECT_TRUE(std::holds_alternative<GraphCompileError::Parse>(parse.error().error));

  // This text has a missing entry, an unknown target and an empty condition, reported in that
  // order. Its duplicate id "a" is not among them, because the compile stops at the DSL kind of
  // failure.
  auto dsl = compile_graph_dsl("entryNodeId: x\nnodes: [{id: a}, {id: a}]\nedges: [{id: e, from: a, to: q, condition: ''}]\n");
  ASSERT_FALSE(dsl);
  const auto& issues = std::get<GraphCompileError::Dsl>(dsl.error().error).issues;
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0].code, DslIssueCode::MissingEntryNode);
  EXPECT_EQ(issues[1].code, DslIssueCode::UnknownEdgeNodes);
  EXPECT_EQ(issues[2].code, DslIssueCode::EmptyCondition);
  EXPECT_EQ(dsl.error().display(),
            "graph DSL validation failed: Entry node 'x' does not exist. (graph.yaml:1:1); Edge 'e' references unknown "
            "nodes. (graph.yaml:1:1); Edge 'e' has an empty condition. (graph.yaml:1:1)");

  // Three copies of "a" give two findings, one for each repeat. The display text joins them with
  // "; ".
  auto structural = compile_graph_dsl("entryNodeId: a\nnodes: [{id: a}, {id: a}, {id: a}]\n");
  ASSERT_FALSE(structural);
  EXPECT_EQ(std::get<GraphCompileError::Structural>(structural.error().error).findings.size(), 2u);
  EXPECT_EQ(structural.error().display(),
            "graph structural validation failed: Duplicate node id 'a'.; Duplicate node id 'a'.");
}

TEST(DslLowering, NullDefaultStaysPresentAndReferencesBecomeSubgraphIds) {
  // 'flow @1.0.0' lowers to subgraph id "flow ", keeping its space, while "bad", with no version,
  // gives none. Channels come out ordered by name, a null default stays present, and an edge typed
  // error is expected to lower to EdgeType::Default.
  auto def = compile_graph_dsl(
      "entryNodeId: a\nnodes: [{id: a, type: agent, graph: 'flow @1.0.0'}, {id: b, graph: bad}]\n"
      "channels: {z: {default: null}, y: {}}\n"
      "edges: [{id: e, from: a, to: b, type: error, condition: c}]\n");
  ASSERT_TRUE(def.has_value()) << def.error().display();
  ASSERT_EQ(def->channels.size(), 2u);
  EXPECT_EQ(def->channels.begin()->first, "y");
  EXPECT_FALSE(def->channels.at("y").default_.has_value());
  ASSERT_TRUE(def->channels.at("z").default_.has_value());
  EXPECT_TRUE(def->channels.at("z").default_->is_null());
  EXPECT_EQ(def->nodes[0].subgraphId, std::optional<std::string>("flow "));
  EXPECT_FALSE(def->nodes[1].subgraphId.has_value());
  EXPECT_EQ(def->edges[0].type, EdgeType::Default);
  EXPECT_EQ(def->edges[0].condition, std::optional<std::string>("c"));
}

TEST(DslReading, SemverAndReferences) {
  // Accepts exactly three dot-separated digit runs, with leading zeros allowed and no prefix or
  // suffix.
  const std::pair<const char*, bool> semver[] = {
      {"1.2.3", true}, {"01.002.3", true}, {"1.2", false}, {"1.2.3.4", false}, {"1.2.3.", false},
      {".1.2", false}, {"1..2", false}, {"1.2.x", false}, {"1.2.3-beta", false}, {"v1.2.3", false}, {"", false},
  };
  for (auto [text, ok] : semver) EXPECT_EQ(is_semver(text), ok) << text;
  // Surrounding whitespace is trimmed before the name and version are split at '@'. A second '@'
  // makes the reference invalid.
  auto ref = parse_subgraph_ref(" \t flow@1.0.0\n");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->name, "flow");
  EXPECT_EQ(ref->version, "1.0.0");
  EXPECT_FALSE(parse_subgraph_ref("a@b@1.0.0"));
}

}  // namespace
}  // namespace brenvik::graph
