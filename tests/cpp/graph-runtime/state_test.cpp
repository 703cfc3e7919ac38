// Run records: error texts, node outputs and the JSON form of a run state.
#include "fixture.hpp"

namespace rtest {
namespace {

using Kind = rt::GraphRuntimeError::Kind;

// Each error kind with its one argument and the exact text that display() builds from it.
TEST(GraphRuntimeErrorTest, DisplayTexts) {
  const struct {
    rt::GraphRuntimeError error;
    const char* text;
  } cases[] = {
      {{Kind::NodeNotDeclared, "n1"}, "node 'n1' is not declared in graph"},
      {{Kind::NoNodeHandler, "n1"}, "no node handler registered for 'n1'"},
      {{Kind::NoCheckpoint, "r1"}, "no checkpoint found for run 'r1'"},
      {{Kind::RecursionLimitExceeded, "r1"}, "recursion limit exceeded for run 'r1'"},
      {{Kind::MissingSubgraphId, "s"}, "subgraph node 's' has no subgraphId / the subgraph is not registered"},
      {{Kind::SubgraphNotRegistered, "child"}, "subgraph 'child' is not registered with the runtime"},
      {{Kind::SubgraphFailed, "child"}, "subgraph 'child' failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

// node_output_from_writes sets only the writes. Comparing with a default output holding the same
// writes shows that every other field stays unset, including error_category.
TEST(NodeOutputTest, FromWritesCarriesOnlyWrites) {
  rt::NodeOutput out = rt::node_output_from_writes(chans(R"({"a":1})"));
  rt::NodeOutput expected;
  expected.writes = chans(R"({"a":1})");
  EXPECT_EQ(out, expected);
  EXPECT_FALSE(out.error_category.has_value());
}

// A state with no checkpointId, so the JSON form below leaves that key out entirely.
rt::GraphState sample_state() {
  rt::GraphState s;
  s.runId = "r";
  s.graphId = "g";
  s.currentNodeId = "a";
  s.status = rt::GraphStatus::Suspended;
  s.channels = chans(R"({"x":[1,{"y":null}]})");
  s.version = 3;
  s.createdAt = "10";
  s.updatedAt = "20";
  return s;
}

TEST(GraphStateJsonTest, WritesKeysInByteOrderAndRoundTripsEveryStatus) {
  rt::GraphState s = sample_state();
  // Keys appear in byte order, and the status is written as a lowercase string.
  EXPECT_EQ(json::write(rt::graph_state_to_value(s)),
            R"({"channels":{"x":[1,{"y":null}]},"createdAt":"10","currentNodeId":"a","graphId":"g","runId":"r",)"
            R"("status":"suspended","updatedAt":"20","version":3})");
  s.checkpointId = "r:4";
  // Once set, "checkpointId" sorts between "channels" and "createdAt".
  EXPECT_NE(json::write(rt::graph_state_to_value(s)).find(R"("checkpointId":"r:4","createdAt")"), std::string::npos);
  // Every status survives writing followed by reading, with all fields equal.
  for (auto status : {rt::GraphStatus::Idle, rt::GraphStatus::Running, rt::GraphStatus::Suspended,
                      rt::GraphStatus::Completed, rt::GraphStatus::Failed}) {
    s.status = status;
    auto back = rt::graph_state_from_value(rt::graph_state_to_value(s));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
  }
}

TEST(GraphStateJsonTest, ReaderAcceptsAndRefuses) {
  const std::string fields =
      R"("runId":"r","graphId":"g","currentNodeId":"a","channels":{"x":1},"createdAt":"10","updatedAt":"20")";
  const struct {
    std::string json;
    bool ok;
  } cases[] = {
      {"{" + fields + R"(,"status":"running","version":3})", true},
      {"{" + fields + R"(,"status":"running","version":3,"checkpointId":null})", true},
      {"{" + fields + R"(,"status":"running","version":3,"extra":[1,2]})", true},
      {"{" + fields + R"(,"status":{"failed":null},"version":0})", true},
      {R"(["r","g","a","completed",{},7,"r:1","1","2"])", true},
      {R"(["r","g","a","completed",{},7,null,"1","2"])", true},
      // refused
      {"{" + fields + R"(,"status":"running"})", false},                  // no version
      {"{" + fields + R"(,"status":"running","version":-1})", false},
      {"{" + fields + R"(,"status":"running","version":3.5})", false},
      {"{" + fields + R"(,"status":"running","version":3.0})", false},
      {"{" + fields + R"(,"status":"running","version":"3"})", false},
      {"{" + fields + R"(,"status":"Running","version":3})", false},
      {"{" + fields + R"(,"status":{"failed":1},"version":3})", false},
      {"{" + fields + R"(,"status":{},"version":3})", false},
      {"{" + fields + R"(,"status":{"failed":null,"idle":null},"version":3})", false},
      {"{" + fields + R"(,"status":"running","version":3,"checkpointId":5})", false},
      {R"({"runId":"r","graphId":"g","currentNodeId":"a","channels":{},"createdAt":"1","status":"idle","version":1})",
       false},  // no updatedAt
      {R"({"runId":"r","graphId":"g","currentNodeId":"a","channels":[],"createdAt":"1","updatedAt":"1","status":"idle","version":1})",
       false},
      {R"(["r","g","a","completed",{},7,"r:1","1"])", false},
      {R"(["r","g","a","completed",{},7,"r:1","1","2","x"])", false},
      {R"("state")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rt::graph_state_from_value(js(c.json)).has_value(), c.ok) << c.json;

  auto read = rt::graph_state_from_value(js("{" + fields + R"(,"status":"running","version":3})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, 3u);
  // An absent checkpointId is read as an empty optional, not as an empty string.
  EXPECT_FALSE(read->checkpointId);
  EXPECT_EQ(text(read->channels), R"({"x":1})");
}

TEST(GraphStateJsonTest, EnumStrings) {
  EXPECT_EQ(json::write(rt::graph_status_to_json_value(rt::GraphStatus::Completed)), R"("completed")");
  EXPECT_EQ(json::write(rt::error_category_to_json_value(rt::ErrorCategory::Transient)), R"("transient")");
  EXPECT_EQ(json::write(rt::error_category_to_json_value(rt::ErrorCategory::Permanent)), R"("permanent")");
  // A category value outside the enum is written as "unknown".
  EXPECT_EQ(json::write(rt::error_category_to_json_value(static_cast<rt::ErrorCategory>(9))), R"("unknown")");
}

}  // namespace
}  // namespace rtest
