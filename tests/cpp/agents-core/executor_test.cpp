/*
 * Tests the agent loop's tool execution and middleware hooks through run_loop. A Fixture's
 * scripted client replays fixed answers and records every request. Tools are RecordingTools
 * registered with flags for approval and per-input approval. The assertions read the reasoning
 * trace, the messages of later requests, the recorded tool calls and the approval requests. The
 * trace joins thought:, observation:, final: and stopped: lines with newlines.
 */
#include <gtest/gtest.h>

#include "brenvik/agents/react.hpp"
#include "brenvik/digest/sha256.hpp"
#include "support.hpp"

namespace brenvik::agents {
namespace {

using namespace testing;
using gateway::ToolCall;

// A native call is answered with a tool-role message carrying its call id and name. A text ACTION
// gets its observation back as a plain user message with no id or name. In both forms the result
// is written compactly with sorted keys, so {"tool":"refund","ok":true} becomes
// {"ok":true,"tool":"refund"}.
TEST(ToolExecution, NativeAndTextResultsBecomeObservations) {
  const char* observation = R"(observation:{"ok":true,"tool":"refund"})";
  {
    Fixture f({calls_answer({ToolCall{"c1", "refund", J("{}")}}), text_answer("FINAL: ok")});
    RecordingTool tool;
    register_tool(*f.registry, spec("refund"), false, false, tool.handler(J(R"({"tool":"refund","ok":true})")));
    auto r = run_loop(f.shared());
    ASSERT_TRUE(r.has_value());
    // The native-call turn has empty thought text, so "thought:" is followed directly by the
    // newline.
    EXPECT_EQ(r->reasoning, std::string("thought:\n") + observation + "\nthought:FINAL: ok\nfinal:ok");
    const auto& m = f.client->requests[1].messages;
    // The second request holds the user input, the assistant's call turn with empty content, and
    // the tool reply.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[1].role, "assistant");
    EXPECT_EQ(m[1].content, "");
    ASSERT_TRUE(m[1].tool_calls.has_value());
    EXPECT_EQ((*m[1].tool_calls)[0].id, "c1");
    EXPECT_EQ(m[2].role, "tool");
    EXPECT_EQ(m[2].content, R"({"ok":true,"tool":"refund"})");
    EXPECT_EQ(m[2].tool_call_id, "c1");
    EXPECT_EQ(m[2].name, "refund");
    ASSERT_TRUE(f.client->requests[0].tools.has_value());
    // The registered tool is offered to the model from the first request on.
    EXPECT_EQ(f.client->requests[0].tools->size(), 1u);
  }
  {
    Fixture f({text_answer("ACTION: refund {}"), text_answer("FINAL: ok")});
    RecordingTool tool;
    register_tool(*f.registry, spec("refund"), false, false, tool.handler(J(R"({"tool":"refund","ok":true})")));
    ASSERT_TRUE(run_loop(f.shared()).has_value());
    const auto& m = f.client->requests[1].messages;
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[2].role, "user");
    EXPECT_EQ(m[2].content, observation);
    EXPECT_FALSE(m[2].tool_call_id.has_value());
    EXPECT_FALSE(m[2].name.has_value());
  }
}

// A tool needing approval halts the loop at that call. Approving it by name lets the same batch of
// three calls run.
TEST(ToolExecution, ApprovalHoldsTheCallUnlessApproved) {
  // Three calls, the second needs approval: the first runs, the third never does.
  Fixture f({calls_answer({ToolCall{"c1", "look", J("{}")}, ToolCall{"c2", "refund", J(R"({"amount":5})")},
                           ToolCall{"c3", "look", J("{}")}}),
             text_answer("FINAL: ok")});
  RecordingTool look, refund;
  register_tool(*f.registry, spec("look"), false, false, look.handler(J("1")));
  register_tool(*f.registry, spec("refund"), true, false, refund.handler(J("2")));
  auto r = run_loop(f.shared());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(look.calls->size(), 1u);
  EXPECT_TRUE(refund.calls->empty());
  // Only one request is made: the loop ends awaiting review instead of asking the model again.
  EXPECT_EQ(f.client->requests.size(), 1u);
  EXPECT_EQ(r->reasoning, "thought:\nobservation:1\nobservation:approval_required:refund");
  EXPECT_TRUE(r->requires_human_review);
  // An approval keyed by name carries only reason and subject.
  EXPECT_EQ(json::write(approval_requests_to_value(r->approval_requests)),
            R"([{"reason":"Tool 'refund' requires human approval before execution.","subject":"tool:refund"}])");

  // Approved by name: the same answer runs all three calls.
  Fixture g({calls_answer({ToolCall{"c1", "look", J("{}")}, ToolCall{"c2", "refund", J(R"({"amount":5})")},
                           ToolCall{"c3", "look", J("{}")}}),
             text_answer("FINAL: ok")});
  RecordingTool look2, refund2;
  register_tool(*g.registry, spec("look"), false, false, look2.handler(J("1")));
  register_tool(*g.registry, spec("refund"), true, false, refund2.handler(J("2")));
  // The third argument lists approved keys. When approval is not per input, the bare tool name
  // approves any arguments.
  auto r2 = run_loop(g.shared(), {}, ApprovedTools{"refund"});
  ASSERT_TRUE(r2.has_value());
  // look runs twice, once for c1 and once for c3.
  EXPECT_EQ(look2.calls->size(), 2u);
  EXPECT_EQ(refund2.calls->size(), 1u);
  EXPECT_FALSE(r2->requires_human_review);
}

// With per-input approval, only the exact key refund#sha256 of the compact arguments approves the
// call. The bare name, no approval, or the digest of different arguments all leave the tool unrun.
TEST(ToolExecution, PerInputApprovalKeys) {
  const std::string key = "refund#" + digest::sha256_hex(R"({"amount":5})");
  struct Case {
    ApprovedTools approved;
    bool runs;
  } cases[] = {{{}, false}, {{"refund"}, false}, {{key}, true},
               {{"refund#" + digest::sha256_hex(R"({"amount":6})")}, false}};
  for (const auto& c : cases) {
    Fixture f({calls_answer({ToolCall{"c1", "refund", J(R"({"amount":5})")}}), text_answer("FINAL: ok")});
    RecordingTool tool;
    register_tool(*f.registry, spec("refund"), true, true, tool.handler(J("true")));
    auto r = run_loop(f.shared(), {}, c.approved);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(tool.calls->size(), c.runs ? 1u : 0u);
    if (!c.runs) {
      // A per-input request also carries approvalKey and the original input, which the name-keyed
      // request does not.
      EXPECT_EQ(json::write(serialize_approval_request(r->approval_requests.at(0))),
                R"({"approvalKey":")" + key +
                    R"(","input":{"amount":5},"reason":"Tool 'refund' requires human approval before execution.","subject":"tool:refund"})");
    }
  }
}

// Per-input keys digest canonical compact arguments. Object keys are sorted at every depth, so the
// first two cases share a key. Array order and number form (1 versus 1.0) still change it. Without
// per-input approval the key is the tool name as given, even one containing #.
TEST(ApprovalKey, DigestsOfCanonicalCompactText) {
  struct Case {
    const char* arguments;
    const char* key;
  } cases[] = {
      {R"({"b":1,"a":[{"d":2,"c":3}]})", "refund#aa0fff90b247460fff3592ff491ac879c69b05ee5efa14393d3154bd9199273f"},
      {R"({"a":[{"c":3,"d":2}],"b":1})", "refund#aa0fff90b247460fff3592ff491ac879c69b05ee5efa14393d3154bd9199273f"},
      {R"({"x":1})", "refund#5041bf1f713df204784353e82f6a4a535931cb64f1f4b4a5aeaffcb720918b22"},
      {R"({"x":1.0})", "refund#bf32f56236899e13ef54db875d136c6cbcc65244464829c54911aa9069b0ae25"},
      {"null", "refund#74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b"},
      {"[1,2]", "refund#49a64717d5d4cb19952e6eac2946415cf6879adacf9908e7d872332d32c6e684"},
      {"[2,1]", "refund#af1a1fc110b6094c48582b0ef83553cb7908d7a4365424eef28e76ef6c88d630"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(approval_key("refund", true, J(c.arguments)), c.key);
    EXPECT_EQ(approval_key("refund", false, J(c.arguments)), "refund");
  }
  EXPECT_EQ(approval_key("a#b", false, nullptr), "a#b");
}

// A handler failure becomes the JSON string "tool_error:boom", quotes included. A middleware deny
// becomes the unquoted text tool_error:denied:nope.
TEST(ToolExecution, HandlerErrorIsQuotedDenyIsNot) {
  {
    Fixture f({calls_answer({ToolCall{"c1", "t", J("{}")}}), text_answer("FINAL: ok")});
    RecordingTool tool;
    register_tool(*f.registry, spec("t"), false, false, tool.handler(std::unexpected(std::string("boom"))));
    auto r = run_loop(f.shared());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->reasoning, "thought:\nobservation:\"tool_error:boom\"\nthought:FINAL: ok\nfinal:ok");
    EXPECT_EQ(f.client->requests[1].messages[2].content, "\"tool_error:boom\"");
  }
  {
    Fixture f({calls_answer({ToolCall{"c1", "t", J("{}")}}), text_answer("FINAL: ok")});
    RecordingTool tool;
    register_tool(*f.registry, spec("t"), false, false, tool.handler(J("1")));
    auto log = std::make_shared<std::vector<std::string>>();
    auto a = std::make_shared<ScriptedMiddleware>("A", log);
    auto b = std::make_shared<ScriptedMiddleware>("B", log);
    // A deny from the first middleware ends the chain, so B's before_tool never runs and no
    // after_tool hook runs.
    a->tool_before = [](const ToolInvocation&) -> HookResult<ToolDecision> { return ToolDecision::deny("nope"); };
    f.config.middleware = {a, b};
    auto r = run_loop(f.shared());
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(tool.calls->empty());
    EXPECT_EQ(r->reasoning, "thought:\nobservation:tool_error:denied:nope\nthought:FINAL: ok\nfinal:ok");
    EXPECT_EQ(f.client->requests[1].messages[2].content, "tool_error:denied:nope");
    // Deny hides the call from B and skips every after_tool hook.
    EXPECT_EQ(std::count(log->begin(), log->end(), "B:before_tool"), 0);
    EXPECT_EQ(std::count(log->begin(), log->end(), "A:after_tool"), 0);
  }
}

// An unknown native call still gets a tool reply, tool_not_found:search, so its call id is
// answered. An unknown text action produces the same observation in the trace but no message,
// which leaves four messages in the third request.
TEST(ToolExecution, UnknownNativeToolIsAnsweredTextActionIsNot) {
  Fixture f({calls_answer({ToolCall{"c9", "search", J("{}")}}), text_answer("ACTION: search {}"),
             text_answer("FINAL: ok")});
  auto r = run_loop(f.shared());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->reasoning,
            "thought:\nobservation:tool_not_found:search\nthought:ACTION: search {}\n"
            "observation:tool_not_found:search\nthought:FINAL: ok\nfinal:ok");
  const auto& m = f.client->requests[2].messages;
  ASSERT_EQ(m.size(), 4u);  // user, assistant(call), tool reply, assistant(action): no reply for the action
  EXPECT_EQ(m[2].role, "tool");
  EXPECT_EQ(m[2].tool_call_id, "c9");
  EXPECT_EQ(m[2].name, "search");
  EXPECT_EQ(m[2].content, "tool_not_found:search");
  EXPECT_EQ(m[3].role, "assistant");
}

TEST(ToolExecution, BuiltInEffects) {
  // writeTodos replaces the plan, an empty list included; an unreadable result keeps it.
  Fixture f({calls_answer({ToolCall{"c1", "writeTodos", J(R"({"todos":[{"text":"a"},{"text":"b"}]})")}}),
             calls_answer({ToolCall{"c2", "writeTodos", J(R"({"todos":[{"text":"c","status":"completed"}]})")}}),
             text_answer("FINAL: ok")});
  // The built-in writeTodos tool is registered directly, so its effect on the plan applies.
  f.registry->register_tool(write_todos_tool());
  auto r = run_loop(f.shared());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(json::write(todo_items_to_value(r->todos.value())), R"([{"id":"todo-1","status":"completed","text":"c"}])");
  EXPECT_NE(r->reasoning.find(R"(observation:[{"id":"todo-1","status":"completed","text":"c"}])"), std::string::npos);

  // A memory write is recorded only when text is a string and the result is an object with a key.
  // Case two's result lacks key, case three's text is a number, and case four's result is a bare
  // string.
  struct Memory {
    const char* arguments;
    const char* result;
    bool recorded;
  } cases[] = {
      {R"({"text":"tea"})", R"({"key":"k1"})", true},
      {R"({"text":"tea","key":"k1"})", R"({"ok":true})", false},
      {R"({"text":5})", R"({"key":"k1"})", false},
      {R"({"text":"tea"})", R"("k1")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    Fixture g({calls_answer({ToolCall{"c1", "rememberMemory", J(c.arguments)}}), text_answer("FINAL: ok")});
    RecordingTool tool;
    register_tool(*g.registry, spec("rememberMemory"), false, false, tool.handler(J(c.result)));
    auto m = run_loop(g.shared());
    ASSERT_TRUE(m.has_value());
    if (c.recorded) {
      EXPECT_EQ(json::write(memory_writes_to_value(m->memory_writes.value())),
                R"([{"key":"k1","op":"remember","text":"tea"}])");
    } else {
      EXPECT_FALSE(m->memory_writes.has_value());
    }
  }

  // A writeTodos result that does not read as a list keeps the plan and is still reported.
  Fixture h({calls_answer({ToolCall{"c1", "writeTodos", J("{}")}}), text_answer("FINAL: ok")});
  RecordingTool odd;
  // A recording handler stands in for the built-in tool here, so its result can be any JSON.
  register_tool(*h.registry, spec("writeTodos"), false, false, odd.handler(J(R"({"not":"a list"})")));
  auto o = run_loop(h.shared());
  ASSERT_TRUE(o.has_value());
  EXPECT_FALSE(o->todos.has_value());
  EXPECT_NE(o->reasoning.find(R"(observation:{"not":"a list"})"), std::string::npos);
}

// config.middleware runs ahead of extra_middleware. Outgoing hooks run in list order: start,
// before_model, after_thought and before_tool. Returning hooks run in reverse: after_model,
// after_tool and finish.
TEST(Hooks, ChainOrderOutAndReverseBack) {
  Fixture f({calls_answer({ToolCall{"c1", "t", J("{}")}}), text_answer("FINAL: ok")});
  // Two turns are enough: the tool turn and the FINAL turn.
  f.config.max_turns = 2;
  RecordingTool tool;
  register_tool(*f.registry, spec("t"), false, false, tool.handler(J("1")));
  auto log = std::make_shared<std::vector<std::string>>();
  auto a = std::make_shared<ScriptedMiddleware>("A", log);
  auto b = std::make_shared<ScriptedMiddleware>("B", log);
  a->before = [](gateway::ChatRequest r) -> HookResult<gateway::ChatRequest> { r.system = r.system.value_or("") + "A"; return r; };
  b->before = [](gateway::ChatRequest r) -> HookResult<gateway::ChatRequest> { r.system = r.system.value_or("") + "B"; return r; };
  b->tool_after = [](json::Value) -> HookResult<json::Value> { return json::Value("fromB"); };
  a->tool_after = [](json::Value v) -> HookResult<json::Value> { return json::Value(std::string(v.as_string()) + "+A"); };
  f.config.middleware = {a};
  f.config.extra_middleware = {b};
  auto r = run_loop(f.shared());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*log, (std::vector<std::string>{
                      "A:on_start", "B:on_start",
                      "A:before_model", "B:before_model", "B:after_model", "A:after_model",
                      "A:after_thought", "B:after_thought", "A:before_tool", "B:before_tool",
                      "B:after_tool", "A:after_tool",
                      "A:before_model", "B:before_model", "B:after_model", "A:after_model",
                      "A:after_thought", "B:after_thought", "B:on_finish", "A:on_finish"}));
  // A's turn numbers are 0 through the first tool cycle, 1 for the second model round and 2 at
  // finish.
  EXPECT_EQ(a->turns, (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 0, 1, 1, 1, 2}));
  // The before_model hooks run A then B, so the system text becomes "AB".
  EXPECT_EQ(f.client->requests[0].system, "AB");
  // B's after_tool runs first and returns "fromB". A's hook then appends "+A", and the value is
  // sent as a JSON string.
  EXPECT_EQ(f.client->requests[1].messages[2].content, "\"fromB+A\"");
}

// A plain allow passes the decision on to later hooks. An allow with arguments is final and
// replaces the call's arguments, so {"y":2} reaches the tool and C's before_tool never runs.
TEST(Hooks, AllowWithArgumentsIsFinalAndReplacesThem) {
  Fixture f({calls_answer({ToolCall{"c1", "t", J(R"({"x":1})")}}), text_answer("FINAL: ok")});
  RecordingTool tool;
  register_tool(*f.registry, spec("t"), false, false, tool.handler(J("1")));
  auto log = std::make_shared<std::vector<std::string>>();
  auto a = std::make_shared<ScriptedMiddleware>("A", log);
  auto b = std::make_shared<ScriptedMiddleware>("B", log);
  auto c = std::make_shared<ScriptedMiddleware>("C", log);
  a->tool_before = [](const ToolInvocation& i) -> HookResult<ToolDecision> {
    EXPECT_EQ(i.name, "t");
    return ToolDecision::allow();
  };
  b->tool_before = [](const ToolInvocation&) -> HookResult<ToolDecision> { return ToolDecision::allow(J(R"({"y":2})")); };
  f.config.middleware = {a, b};
  f.config.extra_middleware = {c};
  ASSERT_TRUE(run_loop(f.shared()).has_value());
  ASSERT_EQ(tool.calls->size(), 1u);
  EXPECT_EQ(json::write((*tool.calls)[0]), R"({"y":2})");
  EXPECT_EQ(std::count(log->begin(), log->end(), "C:before_tool"), 0);
}

// A require_approval decision from a hook halts the loop like a flagged tool. An after_thought
// hook that returns a reason stops the loop on that turn, recorded as stopped:<reason>.
TEST(Hooks, RequireApprovalAndAfterThoughtStop) {
  Fixture f({calls_answer({ToolCall{"c1", "t", J("{}")}}), text_answer("FINAL: ok")});
  RecordingTool tool;
  register_tool(*f.registry, spec("t"), false, false, tool.handler(J("1")));
  auto a = std::make_shared<ScriptedMiddleware>("A", std::make_shared<std::vector<std::string>>());
  a->tool_before = [](const ToolInvocation&) -> HookResult<ToolDecision> {
    return ToolDecision::require_approval(ApprovalRequest{"s", "r", std::nullopt, std::nullopt});
  };
  f.config.middleware = {a};
  auto r = run_loop(f.shared());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(tool.calls->empty());
  EXPECT_EQ(r->reasoning, "thought:\nobservation:approval_required:t");
  EXPECT_TRUE(r->requires_human_review);

  Fixture g({text_answer("ACTION: t {}"), text_answer("FINAL: ok")});
  auto b = std::make_shared<ScriptedMiddleware>("B", std::make_shared<std::vector<std::string>>());
  b->thought = [](std::uint64_t turn) -> StopReason { return turn == 0 ? StopReason("enough") : std::nullopt; };
  g.config.middleware = {b};
  auto s = run_loop(g.shared());
  ASSERT_TRUE(s.has_value());
  // The ACTION is never run or observed, and the loop does not reach FINAL.
  EXPECT_EQ(s->reasoning, "thought:ACTION: t {}\nstopped:enough");
}

}  // namespace
}  // namespace brenvik::agents
