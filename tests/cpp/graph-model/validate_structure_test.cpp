/*
 * Checks validate_graph_structure by writing its findings as JSON and comparing exact strings,
 * which pins the codes, the messages and the paths. Small builders make action nodes, edges and a
 * graph with id "g". Findings come in a fixed order: duplicate node ids first, then each edge in
 * turn, then nodes with several outgoing error edges, then the entry node. For each edge, a
 * repeated id comes before unknown from and to nodes, and those come before a blank condition. A
 * finding in one pass does not stop the later passes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brenvik/graph/validation.hpp"

namespace brenvik::graph {
namespace {

// An action node with an empty label and every optional member empty, so only its id matters to
// validation.
NodeDefinition node(std::string id) { return NodeDefinition{std::move(id), NodeType::Action, "", {}, {}, {}, {}, {}, {}, {}}; }
// Edges default to the Default type with no condition, which no check inspects.
EdgeDefinition edge(std::string id, std::string from, std::string to, EdgeType type = EdgeType::Default,
                    std::optional<std::string> condition = std::nullopt) {
  return EdgeDefinition{std::move(id), std::move(from), std::move(to), type, std::move(condition)};
}
// Only nodes, edges and the entry vary; every other graph member keeps its default.
GraphDefinition graph(std::vector<NodeDefinition> nodes, std::vector<EdgeDefinition> edges, std::string entry) {
  GraphDefinition g;
  g.id = "g";
  g.nodes = std::move(nodes);
  g.edges = std::move(edges);
  g.entryNodeId = std::move(entry);
  return g;
}
// Turns the findings into one string per case; an empty list writes as [].
std::string findings(const GraphDefinition& g) { return write_validation_error_list(validate_graph_structure(g)); }

// Each extra occurrence of a duplicate id gives its own finding, so three nodes named a give two,
// and the entry still resolves to that id. A conditional edge needs a condition that is neither
// empty nor whitespace only, but padding around text is accepted; conditions on default and error
// edges are not checked. Error edges are counted per source node, even an undeclared one, in a
// single finding with the count. Ids match byte for byte, and cycles are not findings.
TEST(ValidateStructure, Cases) {
  struct Case {
    const char* name;
    GraphDefinition g;
    std::string want;
  } cases[] = {
      {"sound", graph({node("a")}, {}, "a"), "[]"},
      {"no nodes", graph({}, {}, ""), R"([{"code":"MISSING_ENTRY_NODE","message":"Entry node '' is not declared in the graph.","path":[""]}])"},
      {"no nodes, named entry", graph({}, {}, "x"),
       R"([{"code":"MISSING_ENTRY_NODE","message":"Entry node 'x' is not declared in the graph.","path":["x"]}])"},
      {"three a", graph({node("a"), node("a"), node("a")}, {}, "a"),
       R"([{"code":"DUPLICATE_NODE_ID","message":"Duplicate node id 'a'.","path":["a"]},{"code":"DUPLICATE_NODE_ID","message":"Duplicate node id 'a'.","path":["a"]}])"},
      {"edge faults in order", graph({node("a")}, {edge("e", "a", "a"), edge("e", "x", "y", EdgeType::Conditional)}, "a"),
       R"([{"code":"DUPLICATE_EDGE_ID","message":"Duplicate edge id 'e'.","path":["e"]},)"
       R"({"code":"INVALID_EDGE_REFERENCE","message":"Edge 'e' references unknown node 'x'.","path":["e"]},)"
       R"({"code":"INVALID_EDGE_REFERENCE","message":"Edge 'e' references unknown node 'y'.","path":["e"]},)"
       R"({"code":"INVALID_CONDITION_FORMAT","message":"Conditional edge 'e' requires a non-empty named condition.","path":["e"]}])"},
      {"blank conditions", graph({node("a")}, {edge("c1", "a", "a", EdgeType::Conditional, " \t "), edge("c2", "a", "a", EdgeType::Conditional, "\xc2\xa0"), edge("c3", "a", "a", EdgeType::Conditional, "")}, "a"),
       R"([{"code":"INVALID_CONDITION_FORMAT","message":"Conditional edge 'c1' requires a non-empty named condition.","path":["c1"]},)"
       R"({"code":"INVALID_CONDITION_FORMAT","message":"Conditional edge 'c2' requires a non-empty named condition.","path":["c2"]},)"
       R"({"code":"INVALID_CONDITION_FORMAT","message":"Conditional edge 'c3' requires a non-empty named condition.","path":["c3"]}])"},
      {"padded condition", graph({node("a")}, {edge("c", "a", "a", EdgeType::Conditional, "  ok  ")}, "a"), "[]"},
      {"zero-width space is not blank", graph({node("a")}, {edge("c", "a", "a", EdgeType::Conditional, "\xe2\x80\x8b")}, "a"), "[]"},
      {"conditions on other types unchecked", graph({node("a")}, {edge("d", "a", "a", EdgeType::Default, " "), edge("r", "a", "a", EdgeType::Error, "")}, "a"), "[]"},
      {"two error edges", graph({node("a"), node("b")}, {edge("e1", "a", "b", EdgeType::Error), edge("e2", "a", "b", EdgeType::Error)}, "a"),
       R"([{"code":"MULTIPLE_ERROR_EDGES","message":"Node 'a' has 2 outgoing error edges; at most one is allowed.","path":["a"]}])"},
      {"three error edges", graph({node("a"), node("b")}, {edge("e1", "a", "b", EdgeType::Error), edge("e2", "a", "b", EdgeType::Error), edge("e3", "a", "a", EdgeType::Error)}, "a"),
       R"([{"code":"MULTIPLE_ERROR_EDGES","message":"Node 'a' has 3 outgoing error edges; at most one is allowed.","path":["a"]}])"},
      {"one error edge among others", graph({node("a"), node("b")}, {edge("e1", "a", "b", EdgeType::Error), edge("d", "a", "b"), edge("c", "a", "b", EdgeType::Conditional, "x")}, "a"), "[]"},
      {"error edges from an unknown node", graph({node("b")}, {edge("e1", "z", "b", EdgeType::Error), edge("e2", "z", "b", EdgeType::Error)}, "b"),
       R"([{"code":"INVALID_EDGE_REFERENCE","message":"Edge 'e1' references unknown node 'z'.","path":["e1"]},)"
       R"({"code":"INVALID_EDGE_REFERENCE","message":"Edge 'e2' references unknown node 'z'.","path":["e2"]},)"
       R"({"code":"MULTIPLE_ERROR_EDGES","message":"Node 'z' has 2 outgoing error edges; at most one is allowed.","path":["z"]}])"},
      {"cycle", graph({node("a"), node("b")}, {edge("ab", "a", "b"), edge("ba", "b", "a")}, "a"), "[]"},
      {"edge to a duplicated node", graph({node("a"), node("a")}, {edge("e", "a", "a")}, "a"),
       R"([{"code":"DUPLICATE_NODE_ID","message":"Duplicate node id 'a'.","path":["a"]}])"},
      {"ids compare exactly", graph({node("a")}, {edge("e", " a", "A")}, "a "),
       R"([{"code":"INVALID_EDGE_REFERENCE","message":"Edge 'e' references unknown node ' a'.","path":["e"]},)"
       R"({"code":"INVALID_EDGE_REFERENCE","message":"Edge 'e' references unknown node 'A'.","path":["e"]},)"
       R"({"code":"MISSING_ENTRY_NODE","message":"Entry node 'a ' is not declared in the graph.","path":["a "]}])"},
      {"every kind, grouped in pass order",
       graph({node("a"), node("a"), node("b")},
             {edge("e", "a", "q"), edge("e", "b", "a", EdgeType::Error), edge("f", "b", "a", EdgeType::Error), edge("c", "a", "b", EdgeType::Conditional)}, "s"),
       R"([{"code":"DUPLICATE_NODE_ID","message":"Duplicate node id 'a'.","path":["a"]},)"
       R"({"code":"INVALID_EDGE_REFERENCE","message":"Edge 'e' references unknown node 'q'.","path":["e"]},)"
       R"({"code":"DUPLICATE_EDGE_ID","message":"Duplicate edge id 'e'.","path":["e"]},)"
       R"({"code":"INVALID_CONDITION_FORMAT","message":"Conditional edge 'c' requires a non-empty named condition.","path":["c"]},)"
       R"({"code":"MULTIPLE_ERROR_EDGES","message":"Node 'b' has 2 outgoing error edges; at most one is allowed.","path":["b"]},)"
       R"({"code":"MISSING_ENTRY_NODE","message":"Entry node 's' is not declared in the graph.","path":["s"]}])"},
      {"quotes are escaped when written", graph({node("a\"b"), node("a\"b")}, {}, "a\"b"),
       R"([{"code":"DUPLICATE_NODE_ID","message":"Duplicate node id 'a\"b'.","path":["a\"b"]}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(findings(c.g), c.want) << c.name;
}

// Each code writes as an upper-snake JSON string, and a finding writes code, message and path in
// that order.
TEST(ValidateStructure, Writers) {
  std::string out;
  for (auto code : {ValidationErrorCode::DuplicateNodeId, ValidationErrorCode::DuplicateEdgeId, ValidationErrorCode::MissingEntryNode,
                    ValidationErrorCode::InvalidEdgeReference,
                    ValidationErrorCode::InvalidConditionFormat, ValidationErrorCode::MultipleErrorEdges}) {
    json::write_text_to(out, code);
  }
  EXPECT_EQ(out,
            R"("DUPLICATE_NODE_ID""DUPLICATE_EDGE_ID""MISSING_ENTRY_NODE""INVALID_EDGE_REFERENCE""INVALID_CONDITION_FORMAT""MULTIPLE_ERROR_EDGES")");
  std::string one;
  write_validation_error(one, ValidationError{ValidationErrorCode::DuplicateNodeId, "Duplicate node id 'a'.", {"a"}});
  EXPECT_EQ(one, R"({"code":"DUPLICATE_NODE_ID","message":"Duplicate node id 'a'.","path":["a"]})");
  // An empty list writes as [] with no whitespace.
  EXPECT_EQ(write_validation_error_list({}), "[]");
}

// 200000 nodes chained by 199999 edges must give no findings. A pass that compared every pair of
// nodes or edges would take far longer than the linear work the name asks for.
TEST(ValidateStructure, LargeGraphsInLinearPasses) {
  GraphDefinition g;
  for (int i = 0; i < 200000; ++i) g.nodes.push_back(node("n" + std::to_string(i)));
  for (int i = 0; i + 1 < 200000; ++i) g.edges.push_back(edge("e" + std::to_string(i), "n" + std::to_string(i), "n" + std::to_string(i + 1)));
  g.entryNodeId = "n0";
  EXPECT_TRUE(validate_graph_structure(g).empty());
}

}  // namespace
}  // namespace brenvik::graph
