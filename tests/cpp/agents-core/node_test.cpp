#include <gtest/gtest.h>

#include "brenvik/agents/node.hpp"
#include "support.hpp"

namespace brenvik::agents {
namespace {

using namespace testing;
using gateway::ToolCall;

// The default run id has no fork segment, so it reaches the model unchanged.
runtime::NodeOutput call_node(const runtime::NodeHandler& handler, runtime::Channels channels,
                              std::string run_id = "run-prebuilt") {
  runtime::GraphState state;
  state.runId = std::move(run_id);
  state.channels = std::move(channels);
  return async::block_on(handler.call(std::move(state)));
}

// Wraps the whole write map in one JSON value so a single string comparison covers every channel.
// The expected strings show keys in sorted order.
std::string writes_json(const runtime::Channels& writes) { return json::write(json::Value(writes)); }

// With a plain final answer there is no interrupt and no error, and only the result channel is
// written. Usage shows zeros because the script set none.
TEST(AgentNode, FinalAnswerWritesOnlyTheResultChannel) {
  Fixture f({text_answer("FINAL: done")});
  auto node = agent_node(f.shared(), "out", true, std::nullopt);
  runtime::Channels channels;
  channels.emplace("input", J(R"({"q":1})"));
  // ":fork:3" is a fork segment, so the model request below carries "r:child".
  auto out = call_node(*node, channels, "r:fork:3:child");
  EXPECT_FALSE(out.interrupt.has_value());
  EXPECT_FALSE(out.error.has_value());
  EXPECT_EQ(writes_json(out.writes),
            R"({"out":{"approvalRequests":[],"reasoning":"thought:FINAL: done\nfinal:done","requiresHumanReview":false,"usage":{"completionTokens":0,"promptTokens":0}}})");
  ASSERT_EQ(f.client->requests.size(), 1u);
  EXPECT_EQ(f.client->requests[0].run_id, "r:child");
  // The whole channel map goes into the State line as JSON, while Input stays null even though an
  // "input" channel exists.
  EXPECT_EQ(f.client->requests[0].messages[0].content, "Input: null\nState: {\"input\":{\"q\":1}}");
}

// Only a JSON array approves anything. Its string items count, and numbers or nulls beside them
// are skipped. A bare string, an empty array or a nested array approves nothing, so the tool does
// not run.
TEST(AgentNode, ApprovedToolsChannel) {
  struct Case {
    const char* approved;
    bool runs;
  } cases[] = {{R"(["refund", 3, null])", true}, {R"("refund")", false}, {"[]", false}, {R"([["refund"]])", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.approved);
    Fixture f({calls_answer({ToolCall{"c1", "refund", J("{}")}}), text_answer("FINAL: ok")});
    RecordingTool tool;
    register_tool(*f.registry, spec("refund"), true, false, tool.handler(J("1")));
    // suspend is false here, so no interrupt is raised and the check is only whether the tool ran.
    auto node = agent_node(f.shared(), "out", false, std::nullopt);
    runtime::Channels channels;
    channels.emplace("__approvedTools", J(c.approved));
    call_node(*node, channels);
    EXPECT_EQ(tool.calls->size(), c.runs ? 1u : 0u);
  }
}

// A call to an approval-gated tool always sets requiresHumanReview. With suspend true the result
// rides in the interrupt's updates under reason "agent-approval-required" and writes stays empty.
// With suspend false the same result is an ordinary write.
TEST(AgentNode, ReviewSuspendsOnlyWhenAsked) {
  for (bool suspend : {true, false}) {
    SCOPED_TRACE(suspend);
    // One scripted answer is enough. A second model call would end in an error object with no
    // requiresHumanReview, so these checks show the loop stops at the approval request.
    Fixture f({calls_answer({ToolCall{"c1", "refund", J("{}")}})});
    RecordingTool tool;
    register_tool(*f.registry, spec("refund"), true, false, tool.handler(J("1")));
    auto node = agent_node(f.shared(), "out", suspend, std::nullopt);
    auto out = call_node(*node, {});
    const runtime::Channels& written = suspend ? out.interrupt.value().updates : out.writes;
    ASSERT_TRUE(written.contains("out"));
    EXPECT_EQ(written.at("out").find("requiresHumanReview")->as_bool(), true);
    if (suspend) {
      EXPECT_EQ(out.interrupt->reason, "agent-approval-required");
      EXPECT_TRUE(out.writes.empty());
    } else {
      EXPECT_FALSE(out.interrupt.has_value());
    }
  }
}

TEST(AgentNode, FailureBecomesErrorObject) {
  Fixture f({calls_answer({ToolCall{"c1", "writeTodos", J(R"({"todos":[{"text":"a"}]})")}}),
             std::unexpected(GatewayError::provider("HTTP 500"))});
  f.registry->register_tool(write_todos_tool());
  auto node = agent_node(f.shared(), "out", true, std::string("todos"));
  auto out = call_node(*node, {});
  EXPECT_FALSE(out.error.has_value());
  EXPECT_EQ(writes_json(out.writes), R"({"out":{"error":"provider error: HTTP 500"}})");
}

TEST(AgentNode, TodoAndMemoryChannels) {
  auto script = [] {
    return std::vector<gateway::ChatResult>{
        calls_answer({ToolCall{"c1", "writeTodos", J(R"({"todos":[{"text":"a"}]})")}}), text_answer("FINAL: ok")};
  };
  const char* todos = R"([{"id":"todo-1","status":"pending","text":"a"}])";
  {
    // The todo key equal to the result key: the todo array wins, written after the result.
    Fixture f(script());
    f.registry->register_tool(write_todos_tool());
    auto out = call_node(*agent_node(f.shared(), "out", false, std::string("out")), {});
    EXPECT_EQ(writes_json(out.writes), std::string(R"({"out":)") + todos + "}");
  }
  {
    Fixture f(script());
    f.registry->register_tool(write_todos_tool());
    auto out = call_node(*agent_node(f.shared(), "out", false, std::string("plan")), {});
    EXPECT_EQ(json::write(out.writes.at("plan")), todos);
    EXPECT_EQ(out.writes.size(), 2u);
    EXPECT_EQ(out.writes.at("out").find("todos")->size(), 1u);
  }
  {
    // A todo key without a todo list writes the result only; no empty "__memoryWrites".
    Fixture f({text_answer("FINAL: ok")});
    auto out = call_node(*agent_node(f.shared(), "out", false, std::string("plan")), {});
    EXPECT_EQ(out.writes.size(), 1u);
    EXPECT_TRUE(out.writes.contains("out"));
  }
  {
    // rememberMemory needs no approval. Its output supplies "key", the call's argument supplies
    // "text", and "op" is "remember". The same record goes to "__memoryWrites" and to the result's
    // memoryWrites.
    Fixture f({calls_answer({ToolCall{"c1", "rememberMemory", J(R"({"text":"tea"})")}}), text_answer("FINAL: ok")});
    RecordingTool tool;
    register_tool(*f.registry, spec("rememberMemory"), false, false, tool.handler(J(R"({"key":"k1"})")));
    auto out = call_node(*agent_node(f.shared(), "out", false, std::nullopt), {});
    EXPECT_EQ(json::write(out.writes.at("__memoryWrites")), R"([{"key":"k1","op":"remember","text":"tea"}])");
    EXPECT_EQ(json::write(*out.writes.at("out").find("memoryWrites")), R"([{"key":"k1","op":"remember","text":"tea"}])");
  }
}

// A fork segment is lowercase "fork:" plus one or more decimal digits, starting at the string
// start or after a colon and ending at a colon or the end. It is removed with its leading colon,
// so "a:fork:1:fork:22:b" becomes "a:b". "r:fork::1", "r:fork:1a" and "r:Fork:3" stay as they are,
// and a leading "fork:12" leaves "".
TEST(AgentNode, StripForkSegments) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"run-prebuilt", "run-prebuilt"}, {"r:fork:3:child", "r:child"}, {"r:fork", "r:fork"},
      {"r:fork:x", "r:fork:x"},         {"fork:12", ""},               {"r:fork::1", "r:fork::1"},
      {"a:fork:1:fork:22:b", "a:b"},    {"a:fork:fork:1", "a:fork"},   {"r:Fork:3", "r:Fork:3"},
      {"", ""},                         {":fork:1:", ":"},             {"r:fork:1a", "r:fork:1a"},
  };
  // The streamed input names the failing case.
  for (const auto& c : cases) EXPECT_EQ(strip_fork_segments(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brenvik::agents
