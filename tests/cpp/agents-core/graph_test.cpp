// The agent node inside a real one-node graph run: the approval cycle end to end.
#include <gtest/gtest.h>

#include "brenvik/agents/node.hpp"
#include "brenvik/runtime/runtime.hpp"
#include "support.hpp"

namespace brenvik::agents {
namespace {

using namespace testing;
using gateway::ToolCall;

runtime::RunResult run_one_node(std::shared_ptr<const AgentConfig> config, runtime::Channels input) {
  graph::GraphDefinition def;
  def.id = "prebuilt";
  def.version = "0.0.0";
  def.name = "refunds";
  graph::ChannelDefinition channel;
  channel.type = "json";
  def.channels.emplace("input", channel);
  def.channels.emplace("out", channel);
  graph::NodeDefinition node;
  node.id = "agent";
  node.type = graph::NodeType::Agent;
  node.label = "agent";
  def.nodes.push_back(node);
  def.entryNodeId = "agent";
  runtime::NodeHandlers handlers;
  // The handler is keyed by the same id as the node it serves.
  handlers.emplace("agent", agent_node(std::move(config), "out", true, std::nullopt));
  runtime::GraphRuntime rt(std::move(def), std::move(handlers), {});
  return async::block_on(rt.run_graph("run-prebuilt", std::move(input)));
}

// Both runs get the same script and tool. Only the second run names refund in "__approvedTools",
// which turns a suspended run into a completed one.
TEST(AgentInGraph, ApprovalSuspendsThenApprovedRunCompletes) {
  // A factory rather than one vector, because each Fixture takes its own script. Turn 0 calls
  // refund with {"amount":5}, and turn 1 gives the final answer.
  auto script = [] {
    return std::vector<gateway::ChatResult>{calls_answer({ToolCall{"c1", "refund", J(R"({"amount":5})")}}),
                                            text_answer("FINAL: refunded")};
  };
  {
    Fixture f(script());
    RecordingTool tool;
    // The first flag true marks refund as needing approval, which is what makes the first run
    // suspend.
    register_tool(*f.registry, spec("refund"), true, false, tool.handler(J("true")));
    runtime::Channels input;
    input.emplace("input", J(R"({"order":1})"));
    auto state = run_one_node(f.shared(), input);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->status, runtime::GraphStatus::Suspended);
    // The tool never ran, so the suspension comes before execution, not after it.
    EXPECT_TRUE(tool.calls->empty());
    // The suspended state still carries the partial result in "out". The request's subject is
    // "tool:" plus the tool name.
    EXPECT_EQ(json::write(*state->channels.at("out").find("approvalRequests")),
              R"([{"reason":"Tool 'refund' requires human approval before execution.","subject":"tool:refund"}])");
  }
  {
    Fixture f(script());
    RecordingTool tool;
    register_tool(*f.registry, spec("refund"), true, false, tool.handler(J("true")));
    runtime::Channels input;
    input.emplace("input", J(R"({"order":1})"));
    // Pre-approving by bare tool name lets the scripted call run without a pause.
    input.emplace("__approvedTools", J(R"(["refund"])"));
    auto state = run_one_node(f.shared(), input);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->status, runtime::GraphStatus::Completed);
    EXPECT_EQ(tool.calls->size(), 1u);
    // The tool-call turn had no text, hence the empty "thought:". Its observation is the tool's
    // JSON output true, and the final line keeps only the text after "FINAL: ".
    EXPECT_EQ(state->channels.at("out").find("reasoning")->as_string(),
              "thought:\nobservation:true\nthought:FINAL: refunded\nfinal:refunded");
  }
}

}  // namespace
}  // namespace brenvik::agents
