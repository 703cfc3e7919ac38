// The pieces run_prebuilt builds its agent from: the stub tool, the default configuration and
// the mock stand-in.
#include <gtest/gtest.h>

#include <cstdlib>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/core/prebuilt_run.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik::core {
namespace {

// Whatever arguments arrive, even null, the stub returns the same object; only the given name
// appears in its description and reply, and the flag sets requires_approval alone.
TEST(StubTool, AnswersOkWithItsNameWhateverTheArguments) {
  agents::RegisteredTool tool = stub_tool("refund", true);
  EXPECT_EQ(tool.spec.name, "refund");
  EXPECT_EQ(tool.spec.description, "Tool 'refund'.");
  EXPECT_EQ(json::write(tool.spec.parameters), R"({"type":"object"})");
  EXPECT_TRUE(tool.requires_approval);
  EXPECT_FALSE(tool.approval_per_input);
  EXPECT_FALSE(stub_tool("lookup", false).requires_approval);
  for (const char* args : {"{}", "null", R"({"amount":5,"why":["x"]})"}) {
    auto result = async::block_on(tool.handler->call(*json::parse(args)));
    ASSERT_TRUE(result.has_value()) << args;
    EXPECT_EQ(json::write(*result), R"({"ok":true,"tool":"refund"})") << args;
  }
  // A handler built on its own answers with its own name.
  auto alone = async::block_on(stub_tool_handler("x")->call(json::Value()));
  EXPECT_EQ(json::write(*alone), R"({"ok":true,"tool":"x"})");
}

// Only name, description and client come from the caller; every other field is a fixed default
// asserted below.
TEST(PrebuiltAgentConfig, DefaultsAroundTheGivenFields) {
  std::shared_ptr<gateway::ModelClient> client = gateway::gateway_new();
  agents::AgentConfig config = build_prebuilt_agent_config("n", "d", client);
  EXPECT_EQ(config.name, "n");
  EXPECT_EQ(config.description, "d");
  EXPECT_EQ(config.model_client, client);
  EXPECT_EQ(config.model, "claude-opus-4-8");
  EXPECT_EQ(config.provider, gateway::Provider::Anthropic);
  EXPECT_FALSE(config.system_prompt.has_value());
  EXPECT_EQ(config.tools, nullptr);
  EXPECT_EQ(config.max_turns, 6u);
  EXPECT_TRUE(config.middleware.empty());
  EXPECT_TRUE(config.extra_middleware.empty());
  EXPECT_FALSE(config.content_channel.has_value());
  EXPECT_EQ(config.stream_sink, nullptr);
}

// The mock returns one canned final reply on every call, stamped with its provider, with empty
// usage and no tool calls.
TEST(PrebuiltMock, RepliesFinalDoneAsTheGivenProvider) {
  auto mock = prebuilt_mock_adapter(gateway::Provider::Openai);
  EXPECT_EQ(mock->provider(), gateway::Provider::Openai);
  for (int i = 0; i < 2; ++i) {  // the one reply repeats
    auto reply = async::block_on(mock->complete(gateway::ChatRequest{}));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->content, "FINAL: done");
    EXPECT_EQ(reply->model, "mock");
    EXPECT_EQ(reply->finish_reason, std::optional<std::string>("end_turn"));
    EXPECT_EQ(reply->provider, gateway::Provider::Openai);
    EXPECT_EQ(reply->usage, gateway::Usage{});
    EXPECT_FALSE(reply->tool_calls.has_value());
  }
  // The environment-based factory yields null for the Mock provider instead of an adapter.
  EXPECT_EQ(prebuilt_adapter_from_env(gateway::Provider::Mock, std::nullopt), nullptr);
}

}  // namespace
}  // namespace brenvik::core

namespace brenvik::core {
namespace {

// The whole road on the mock stand-in (also under the sanitizers, which pytest does not run).
TEST(RunPrebuilt, MockRunAndCheckOrder) {
  // With no provider key or local switch set, run_prebuilt resolves to the mock; unsetenv also
  // changes the environment for later tests in this process.
  for (const char* var : {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "MISTRAL_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY",
                          "MINIMAX_API_KEY", "OPENROUTER_API_KEY", "HF_TOKEN", "BRENVIK_USE_OLLAMA",
                          "BRENVIK_USE_LMSTUDIO"}) {
    ::unsetenv(var);
  }
  // The agent's result lands in the prebuilt's own channel, summary here, beside the untouched
  // input; the mock's reply appears as a thought and a final answer.
  EXPECT_EQ(run_prebuilt("summarizer", "[1]", std::nullopt).value(),
            R"({"channels":{"input":[1],"summary":{"approvalRequests":[],"reasoning":"thought:FINAL: done\nfinal:done",)"
            R"("requiresHumanReview":false,"usage":{"completionTokens":0,"promptTokens":0}}},)"
            R"("resolvedModel":{"model":"mock-model","provider":"mock"},"status":"completed"})");
  // An override sets the reported provider and model, yet the reply is still the mock's, since no
  // key is set.
  EXPECT_EQ(run_prebuilt("refundApprover", "{}", R"({"provider":"openai","model":"m"})").value(),
            R"({"channels":{"input":{},"refundDecision":{"approvalRequests":[],"reasoning":"thought:FINAL: done\nfinal:done",)"
            R"("requiresHumanReview":false,"usage":{"completionTokens":0,"promptTokens":0}}},)"
            R"("resolvedModel":{"model":"m","provider":"openai"},"status":"completed"})");
  // The name is checked before either JSON text, so an unknown name is reported even though both
  // are broken.
  EXPECT_EQ(run_prebuilt("nope", "{", "[").error(), "unknown prebuilt agent 'nope'");
  // Input is parsed before the override, so bad input wins over a bad override.
  EXPECT_TRUE(run_prebuilt("summarizer", "{", "[").error().starts_with("invalid input JSON: "));
  // Valid JSON that is not an object is still rejected as an override.
  EXPECT_EQ(run_prebuilt("summarizer", "{}", "[]").error(), "override must be a JSON object");
}

}  // namespace
}  // namespace brenvik::core
