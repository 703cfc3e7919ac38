/*
 * Drives run_loop turn by turn against a Fixture whose client replays scripted answers and records
 * every request. Each answer is trimmed and dispatched: structured tool calls first, then "FINAL:"
 * to end, then "ACTION: name args" to run a registered tool and feed back an observation message.
 * Any other text is final as it stands. The reasoning string collects thought, observation and
 * final lines in order. The cases also cover the max_turns limit, middleware hook order and stops,
 * errors that discard all gathered state, 32-bit usage sums, the shape of the first user message
 * with its optional content blocks, and streamed deltas keyed per turn.
 */
#include <gtest/gtest.h>

#include "brenvik/agents/react.hpp"
#include "support.hpp"

namespace brenvik::agents {
namespace {

using namespace testing;
using gateway::ChatResult;
using gateway::ToolCall;

// Trimming covers Unicode spaces such as no-break, ideographic and line separator. "FINAL:" may
// appear mid-text, and its trimmed tail becomes the final line. "ACTION:" needs uppercase and a
// following space, else the whole text is the final answer.
TEST(ReactLoop, DispatchOnTheTrimmedAnswer) {
  struct Case {
    const char* answer;
    const char* reasoning;
  } cases[] = {
      {"FINAL: done", "thought:FINAL: done\nfinal:done"},
      {"\nThinking. FINAL: 42\n", "thought:Thinking. FINAL: 42\nfinal:42"},
      {"Paris", "thought:Paris\nfinal:Paris"},
      {"action: x", "thought:action: x\nfinal:action: x"},
      {"ACTION:x", "thought:ACTION:x\nfinal:ACTION:x"},
      // Trimming happens first, so a bare "ACTION: " is no longer an action.
      {"ACTION: ", "thought:ACTION:\nfinal:ACTION:"},
      {"\xC2\xA0 FINAL:\xE3\x80\x80ok \xE2\x80\xA8", "thought:FINAL:\xE3\x80\x80ok\nfinal:ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Fixture f({text_answer(c.answer)});
    auto r = run_loop(f.shared());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->reasoning, c.reasoning);
    EXPECT_TRUE(r->approval_requests.empty());
    EXPECT_FALSE(r->requires_human_review);
    // A final answer ends the loop after exactly one model call.
    EXPECT_EQ(f.client->requests.size(), 1u);
  }
}

// The text after "ACTION: " is split into a tool name and an argument part, with tabs and Unicode
// spaces accepted as separators. The argument part is used only if all of it is valid JSON.
// Trailing words or no arguments at all give {}, and non-object JSON such as an array or a string
// is passed through.
TEST(ReactLoop, TextActionsRunTheNamedTool) {
  struct Case {
    const char* answer;
    const char* arguments;
  } cases[] = {
      {R"(ACTION: lookup {"id": 7})", R"({"id":7})"},
      {R"(ACTION: lookup {"id": 7} more)", "{}"},
      {"ACTION: lookup", "{}"},
      {"ACTION: lookup [1, 2]", "[1,2]"},
      {"ACTION: \xE2\x80\x83lookup\t\"s\"", "\"s\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Fixture f({text_answer(c.answer), text_answer("FINAL: ok")});
    RecordingTool tool;
    register_tool(*f.registry, spec("lookup"), false, false, tool.handler(J(R"({"hit":1})")));
    auto r = run_loop(f.shared());
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(tool.calls->size(), 1u);
    EXPECT_EQ(json::write((*tool.calls)[0]), c.arguments);
    ASSERT_EQ(f.client->requests.size(), 2u);
    // The second request holds the first user message, then the assistant's action text verbatim
    // with no tool_calls, then a user message with "observation:" and the tool output.
    const auto& messages = f.client->requests[1].messages;
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1].role, "assistant");
    EXPECT_EQ(messages[1].content, std::string(c.answer));
    EXPECT_FALSE(messages[1].tool_calls.has_value());
    EXPECT_EQ(messages[2].role, "user");
    EXPECT_EQ(messages[2].content, R"(observation:{"hit":1})");
    EXPECT_EQ(r->reasoning, "thought:" + std::string(c.answer) +
                                "\nobservation:{\"hit\":1}\nthought:FINAL: ok\nfinal:ok");
  }
}

// parse_action takes the first word as the tool name. The rest must be valid JSON as a whole, else
// the arguments fall back to {}. Blank text gives an empty tool name.
TEST(ReactLoop, ParseActionEdges) {
  struct Case {
    const char* text;
    const char* tool;
    const char* arguments;
  } cases[] = {
      {"", "", "{}"},
      {"   ", "", "{}"},
      {"go", "go", "{}"},
      {"go  ", "go", "{}"},
      {"go {bad", "go", "{}"},
      {"go 5", "go", "5"},
      {"go\n{\"a\" : null}\n", "go", "{\"a\":null}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedAction a = parse_action(c.text);
    EXPECT_EQ(a.tool, c.tool);
    EXPECT_EQ(json::write(a.arguments), c.arguments);
  }
}

// The answer carries both a tool call and "FINAL: no". The call runs and the text is only a
// thought, so the run ends on the second answer.
TEST(ReactLoop, ToolCallsWinOverMarkers) {
  Fixture f({calls_answer({ToolCall{"c1", "lookup", J("{}")}}, "FINAL: no"), text_answer("FINAL: yes")});
  RecordingTool tool;
  register_tool(*f.registry, spec("lookup"), false, false, tool.handler(J("1")));
  auto r = run_loop(f.shared());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->reasoning, "thought:FINAL: no\nobservation:1\nthought:FINAL: yes\nfinal:yes");
}

// Seven action answers are scripted but max_turns stops after six. The reasoning then ends on an
// observation with no final line.
TEST(ReactLoop, TurnLimitEndsWithoutFinalLine) {
  std::vector<ChatResult> script(7, text_answer("ACTION: lookup {}"));
  Fixture f(script);
  f.config.max_turns = 6;
  RecordingTool tool;
  register_tool(*f.registry, spec("lookup"), false, false, tool.handler(J("true")));
  auto r = run_loop(f.shared());
  ASSERT_TRUE(r.has_value());
  std::string expected;
  for (int i = 0; i < 6; ++i) expected += std::string(i ? "\n" : "") + "thought:ACTION: lookup {}\nobservation:true";
  EXPECT_EQ(r->reasoning, expected);
  EXPECT_EQ(f.client->requests.size(), 6u);
  // The conversation grows by two messages per action turn and is never trimmed.
  EXPECT_EQ(f.client->requests.back().messages.size(), 11u);
}

// With zero turns no model request is made, yet on_start and on_finish each run, both seeing turn
// 0. The result still carries zero usage and empty reasoning.
TEST(ReactLoop, ZeroTurnsStillRunsStartAndFinish) {
  Fixture f({text_answer("FINAL: never")});
  f.config.max_turns = 0;
  auto log = std::make_shared<std::vector<std::string>>();
  auto m = std::make_shared<ScriptedMiddleware>("A", log);
  f.config.middleware = {m};
  auto r = run_loop(f.shared());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(f.client->requests.empty());
  EXPECT_EQ(result_json(*r),
            R"({"approvalRequests":[],"reasoning":"","requiresHumanReview":false,"usage":{"completionTokens":0,"promptTokens":0}})");
  EXPECT_EQ(*log, (std::vector<std::string>{"A:on_start", "A:on_finish"}));
  EXPECT_EQ(m->turns, (std::vector<std::uint64_t>{0, 0}));
}

// A stop from on_start ends the run at once with reasoning "stopped:halt" and usage present. No
// model call follows, B in extra_middleware never runs, and A's own on_finish is skipped.
TEST(ReactLoop, OnStartStopSkipsTurnsLaterHooksAndFinish) {
  Fixture f({text_answer("FINAL: never")});
  auto log = std::make_shared<std::vector<std::string>>();
  auto a = std::make_shared<ScriptedMiddleware>("A", log);
  auto b = std::make_shared<ScriptedMiddleware>("B", log);
  a->start = [] { return HookResult<StopReason>(StopReason("halt")); };
  f.config.middleware = {a};
  f.config.extra_middleware = {b};
  auto r = run_loop(f.shared());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->reasoning, "stopped:halt");
  EXPECT_TRUE(r->usage.has_value());
  EXPECT_TRUE(f.client->requests.empty());
  EXPECT_EQ(*log, (std::vector<std::string>{"A:on_start"}));
}

TEST(ReactLoop, FailuresEndTheRunAndDropWhatWasGathered) {
  using Setup = std::function<void(Fixture&, std::shared_ptr<ScriptedMiddleware>)>;
  struct Case {
    const char* name;
    Setup setup;
    const char* message;
  } cases[] = {
      {"model", [](Fixture&, auto) {}, "provider error: script exhausted"},
      {"before_model",
       [](Fixture&, auto m) { m->before = [](gateway::ChatRequest) -> HookResult<gateway::ChatRequest> {
           return std::unexpected(GatewayError::pii_policy("ssn")); }; },
       "blocked by PII policy: ssn"},
      {"after_tool",
       [](Fixture&, auto m) { m->tool_after = [](json::Value) -> HookResult<json::Value> {
           return std::unexpected(GatewayError::secrets_policy("key")); }; },
       "blocked by secrets policy: key"},
      {"on_finish",
       [](Fixture&, auto m) { m->finish = [](AgentResult&) -> HookResult<std::monostate> {
           return std::unexpected(GatewayError::structured_output("shape")); }; },
       "structured output did not match the schema: shape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Turn 0 writes a todo list, turn 1 has no scripted answer (the "model" case fails there).
    Fixture f({calls_answer({ToolCall{"c1", "writeTodos", J(R"({"todos":[{"text":"a"}]})")}})});
    f.registry->register_tool(write_todos_tool());
    auto m = std::make_shared<ScriptedMiddleware>("A", std::make_shared<std::vector<std::string>>());
    c.setup(f, m);
    // One turn keeps the run from asking the exhausted script, so it reaches on_finish.
    if (std::string(c.name) == "on_finish") f.config.max_turns = 1;
    f.config.middleware = {m};
    auto r = run_loop(f.shared());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.message);
  }
}

// Prompt tokens 4 + 6 + 4294967295 wrap modulo 2^32 to 9, and completion gives 1 + 2 + 0 = 3. A
// cache field is summed over the turns that set it: read gives 2 + 0 = 2 and write gives 5. A
// field that no turn set stays absent.
TEST(ReactLoop, UsageSumsWrapAt32Bits) {
  gateway::Usage u1{4, 1, std::nullopt, std::nullopt};
  gateway::Usage u2{6, 2, 2, std::nullopt};
  gateway::Usage u3{4294967295u, 0, 0, 5};
  std::vector<ChatResult> script;
  for (auto [answer, usage] : {std::pair{calls_answer({ToolCall{"c1", "t", J("{}")}}), u1},
                               std::pair{calls_answer({ToolCall{"c2", "t", J("{}")}}), u2},
                               std::pair{text_answer("FINAL: x"), u3}}) {
    answer.usage = usage;
    script.push_back(answer);
  }
  Fixture g(script);
  auto r = run_loop(g.shared());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(json::write(serialize_usage(*r->usage)),
            R"({"cacheReadTokens":2,"cacheWriteTokens":5,"completionTokens":3,"promptTokens":9})");

  // Here no turn sets cacheWriteTokens, so the serialized usage omits it, and prompt is 4 + 6 =
  // 10.
  Fixture two({[&] { auto a = calls_answer({ToolCall{"c1", "t", J("{}")}}); a.usage = u1; return a; }(),
               [&] { auto a = text_answer("FINAL: x"); a.usage = u2; return a; }()});
  auto r2 = run_loop(two.shared());
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(json::write(serialize_usage(*r2->usage)), R"({"cacheReadTokens":2,"completionTokens":3,"promptTokens":10})");
}

// The provider, model and system prompt come from config, and run id "run-1" is passed through.
// Temperature, max_tokens and structured output stay unset. With no registry the request has no
// tool list at all, not an empty one.
TEST(ReactLoop, FirstMessageAndRequestFields) {
  Fixture f({text_answer("FINAL: ok")});
  f.config.model = "m-1";
  f.config.provider = gateway::Provider::Openai;
  f.config.system_prompt = "be brief";
  runtime::Channels channels;
  channels.emplace("b", 1);
  channels.emplace("a", J("[true]"));
  channels.emplace("__approvedTools", J(R"(["x"])"));
  channels.emplace("n", nullptr);
  auto r = run_loop(f.shared(), channels, {}, std::string("run-1"));
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(f.client->requests.size(), 1u);
  const auto& req = f.client->requests[0];
  EXPECT_EQ(req.provider, gateway::Provider::Openai);
  EXPECT_EQ(req.model, "m-1");
  EXPECT_EQ(req.system, "be brief");
  EXPECT_FALSE(req.tools.has_value());  // no registry: no tool list at all
  EXPECT_EQ(req.run_id, "run-1");
  EXPECT_FALSE(req.temperature || req.max_tokens || req.structured_output);
  ASSERT_EQ(req.messages.size(), 1u);
  EXPECT_EQ(req.messages[0].role, "user");
  // The State line holds every channel with sorted keys, including "__approvedTools" and null
  // values.
  EXPECT_EQ(req.messages[0].content, "Input: null\nState: {\"__approvedTools\":[\"x\"],\"a\":[true],\"b\":1,\"n\":null}");
  EXPECT_FALSE(req.messages[0].blocks.has_value());
}

// When the content channel is a valid block array, the message gets a text block with the usual
// content, followed by the converted blocks. Each text block's text is also appended to content on
// a new line. The tuple ["text","x"] counts as a text block. A single bad item, an empty array or
// a non-array drops all blocks. In each case the content channel is left out of State.
TEST(ReactLoop, ContentChannelBecomesBlocks) {
  struct Case {
    const char* value;
    std::size_t blocks;  // 0: plain message
    const char* content;
  } cases[] = {
      {R"([{"type":"text","text":"see"}])", 2, "Input: null\nState: {\"b\":1}\nsee"},
      {R"([{"type":"image","source":{"kind":"url","url":"u"}},["text","x"]])", 3, "Input: null\nState: {\"b\":1}\nx"},
      {"[]", 0, "Input: null\nState: {\"b\":1}"},
      {R"([{"type":"text","text":"ok"},{"type":"text"}])", 0, "Input: null\nState: {\"b\":1}"},
      {R"({"type":"text","text":"see"})", 0, "Input: null\nState: {\"b\":1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Fixture f({text_answer("FINAL: ok")});
    f.config.content_channel = "media";
    runtime::Channels channels;
    channels.emplace("b", 1);
    channels.emplace("media", J(c.value));
    ASSERT_TRUE(run_loop(f.shared(), channels).has_value());
    const auto& m = f.client->requests[0].messages[0];
    EXPECT_EQ(m.content, c.content);
    EXPECT_EQ(m.blocks.has_value() ? m.blocks->size() : 0u, c.blocks);
    if (c.blocks) {
      auto* first = std::get_if<gateway::ContentBlock::Text>(&(*m.blocks)[0].value);
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(first->text, "Input: null\nState: {\"b\":1}");
    }
  }
  // A content channel that is not there gives no blocks.
  Fixture f({text_answer("FINAL: ok")});
  f.config.content_channel = "media";
  ASSERT_TRUE(run_loop(f.shared()).has_value());
  EXPECT_FALSE(f.client->requests[0].messages[0].blocks.has_value());
}

// Each delta carries the tag given as run_loop's last argument and the key "turn-" plus the turn
// index. The tool-call turn's text streams as well.
TEST(ReactLoop, StreamingForwardsDeltasPerTurn) {
  struct Sink final : StreamSink {
    std::vector<std::string> seen;
    void on_delta(std::optional<std::uint32_t> tag, std::string_view key, std::string_view delta) override {
      seen.push_back((tag ? std::to_string(*tag) : "-") + "|" + std::string(key) + "|" + std::string(delta));
    }
  };
  auto sink = std::make_shared<Sink>();
  Fixture f({calls_answer({ToolCall{"c1", "t", J("{}")}}, "abcd"), text_answer("FINAL")});
  f.config.stream_sink = sink;
  ASSERT_TRUE(run_loop(f.shared(), {}, {}, std::nullopt, 7u).has_value());
  EXPECT_TRUE(f.client->streamed);
  EXPECT_EQ(sink->seen, (std::vector<std::string>{"7|turn-0|ab", "7|turn-0|cd", "7|turn-1|FI", "7|turn-1|NAL"}));
}

}  // namespace
}  // namespace brenvik::agents
