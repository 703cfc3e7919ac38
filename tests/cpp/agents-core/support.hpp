#pragma once
// Test fixtures for the agent: a scripted model client that records every request, tool
// handlers built from lambdas, and a one-call runner for the loop.
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brenvik/agents/react.hpp"
#include "brenvik/async/scheduler.hpp"
#include "brenvik/async/task.hpp"
#include "brenvik/gateway/chat.hpp"
#include "brenvik/gateway/gateway.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik::agents::testing {

// Registers one tool built from its parts.
inline void register_tool(ToolRegistry& registry, gateway::ToolSpec spec, bool requires_approval, bool approval_per_input,
                          std::unique_ptr<ToolHandler> handler) {
  // The spec and the handler are moved into the RegisteredTool, so the registry owns the handler
  // from here on.
  registry.register_tool(RegisteredTool{std::move(spec), requires_approval, approval_per_input, std::move(handler)});
}

// A malformed literal throws with the offending text, so a typo in a test fails loudly instead of
// becoming an empty value.
inline json::Value J(std::string_view text) {
  auto v = json::parse(text);
  if (!v) throw std::runtime_error("bad test JSON: " + std::string(text));
  return std::move(*v);
}

// A plain final answer with no tool calls; usage is value-initialised when it is not given.
inline gateway::ChatResponse text_answer(std::string content, gateway::Usage usage = {}) {
  gateway::ChatResponse r;
  r.content = std::move(content);
  r.usage = usage;
  return r;
}

// A response that carries tool calls, with empty content unless some is given.
inline gateway::ChatResponse calls_answer(std::vector<gateway::ToolCall> calls, std::string content = "") {
  gateway::ChatResponse r;
  r.content = std::move(content);
  r.tool_calls = std::move(calls);
  return r;
}

// Answers each call with the next scripted result; records every request it gets. Runs out
// with a provider error. Streams split each answer's content into two deltas.
class ScriptedClient final : public gateway::ModelClient {
 public:
  // The vector is copied into a deque so that next() can take results from the front in script
  // order.
  explicit ScriptedClient(std::vector<gateway::ChatResult> script) : script_(script.begin(), script.end()) {}

  async::Task<gateway::ChatResult> complete(gateway::ChatRequest request) override {
    // The request is recorded before a result is taken, so requests.size() counts calls even after
    // the script runs out.
    requests.push_back(std::move(request));
    co_return next();
  }
  async::Task<gateway::ChatResult> stream(gateway::ChatRequest request, const gateway::DeltaCallback& on_delta) override {
    requests.push_back(std::move(request));
    // The flag only shows that the stream path was used at least once; it is never reset.
    streamed = true;
    gateway::ChatResult r = next();
    // Deltas are sent only for a successful result; an error result produces no deltas.
    if (r) {
      const std::string& c = r->content;
      // The split is at size/2: "Paris" gives "Pa" then "ris", and empty content gives two empty
      // deltas.
      on_delta(c.substr(0, c.size() / 2));
      on_delta(c.substr(c.size() / 2));
    }
    co_return r;
  }

  std::vector<gateway::ChatRequest> requests;
  bool streamed = false;

 private:
  gateway::ChatResult next() {
    // With two scripted results, a third call gets a provider error with this message instead of
    // throwing.
    if (script_.empty()) return std::unexpected(gateway::GatewayError::provider("script exhausted"));
    gateway::ChatResult r = std::move(script_.front());
    script_.pop_front();
    return r;
  }
  std::deque<gateway::ChatResult> script_;
};

// A tool handler answering `result` (or failing with `error`), recording its arguments.
struct RecordingTool {
  // Held through a shared_ptr so that copies of the RecordingTool and every handler made from it
  // append to the same list.
  std::shared_ptr<std::vector<json::Value>> calls = std::make_shared<std::vector<json::Value>>();
  std::unique_ptr<ToolHandler> handler(ToolResult result) const {
    // The lambda captures its own copy of the pointer, so the handler keeps recording even if it
    // outlives this RecordingTool.
    auto seen = calls;
    // The result is captured by value, so each call returns the same ToolResult, after appending
    // that call's arguments.
    return make_tool_handler([seen, result](json::Value args) -> async::Task<ToolResult> {
      seen->push_back(std::move(args));
      return async::ready(result);
    });
  }
};

inline gateway::ToolSpec spec(std::string name) {
  // The second field is left unset and the schema accepts any object, which is enough for the
  // registry to expose the tool.
  return gateway::ToolSpec{std::move(name), std::nullopt, J(R"({"type":"object"})")};
}

// Runs the loop once to its end on a fresh scheduler.
inline std::expected<AgentResult, GatewayError> run_loop(std::shared_ptr<const AgentConfig> config,
                                                         const runtime::Channels& channels = {},
                                                         const ApprovedTools& approved = {},
                                                         std::optional<std::string> run_id = std::nullopt,
                                                         std::optional<std::uint32_t> tag = std::nullopt) {
  // The loop receives a default-constructed JSON input, which stays alive until block_on returns.
  const json::Value input;
  return async::block_on(run_react_loop(std::move(config), input, channels, approved, run_id, tag));
}

// A middleware whose hooks are optional functions (pass-through when unset); every call is
// logged as "{name}:{hook}" into a shared log.
struct ScriptedMiddleware final : Middleware {
  // The log is shared, so several middlewares built on one vector interleave their entries in real
  // call order.
  ScriptedMiddleware(std::string n, std::shared_ptr<std::vector<std::string>> l) : name(std::move(n)), log(std::move(l)) {}
  std::string name;
  std::shared_ptr<std::vector<std::string>> log;
  std::function<HookResult<StopReason>()> start;
  std::function<HookResult<gateway::ChatRequest>(gateway::ChatRequest)> before;
  std::function<HookResult<gateway::ChatResponse>(gateway::ChatResponse)> after;
  std::function<HookResult<ToolDecision>(const ToolInvocation&)> tool_before;
  std::function<HookResult<json::Value>(json::Value)> tool_after;
  std::function<StopReason(std::uint64_t)> thought;
  std::function<HookResult<std::monostate>(AgentResult&)> finish;
  std::vector<std::uint64_t> turns;  // the context's turn at every hook

  // Each entry in turns pairs with this middleware's entry in the log, so turns[i] is the turn at
  // its i-th hook.
  void note(const char* hook, const HookContext& c) {
    log->push_back(name + ":" + hook);
    turns.push_back(c.turn);
  }
  async::Task<HookResult<StopReason>> on_start(std::vector<gateway::ChatMessage>&, const HookContext& c) override {
    note("on_start", c);
    // If start is unset, an empty StopReason is returned, which does not stop the run.
    co_return start ? start() : StopReason{};
  }
  async::Task<HookResult<gateway::ChatRequest>> before_model(gateway::ChatRequest r, const HookContext& c) override {
    note("before_model", c);
    // When set, the function's result replaces the request; otherwise the request passes through
    // unchanged.
    if (before) co_return before(std::move(r));
    co_return std::move(r);
  }
  async::Task<HookResult<gateway::ChatResponse>> after_model(gateway::ChatResponse r, const gateway::ChatRequest&,
                                                             const HookContext& c) override {
    note("after_model", c);
    if (after) co_return after(std::move(r));
    co_return std::move(r);
  }
  async::Task<HookResult<ToolDecision>> before_tool(const ToolInvocation& i, const HookContext& c) override {
    note("before_tool", c);
    // Unset means every tool call is allowed.
    co_return tool_before ? tool_before(i) : ToolDecision::allow();
  }
  async::Task<HookResult<json::Value>> after_tool(const std::string&, const json::Value&, json::Value r,
                                                  const HookContext& c) override {
    note("after_tool", c);
    if (tool_after) co_return tool_after(std::move(r));
    co_return std::move(r);
  }
  // Unlike the other hooks this one is synchronous, and it returns no stop reason when unset.
  StopReason after_thought(std::uint64_t t, const std::string&, const HookContext& c) override {
    note("after_thought", c);
    return thought ? thought(t) : std::nullopt;
  }
  // The result is passed by reference, so a finish function can change what the run returns.
  async::Task<HookResult<std::monostate>> on_finish(AgentResult& r, const HookContext& c) override {
    note("on_finish", c);
    co_return finish ? finish(r) : std::monostate{};
  }
};

// A configuration around a scripted client and a registry that tests fill.
struct Fixture {
  std::shared_ptr<ScriptedClient> client;
  std::shared_ptr<ToolRegistry> registry = std::make_shared<ToolRegistry>();
  AgentConfig config;

  // The client is kept here as well as in the config, so tests can read client->requests after the
  // run.
  explicit Fixture(std::vector<gateway::ChatResult> script) : client(std::make_shared<ScriptedClient>(std::move(script))) {
    config.model_client = client;
  }
  std::shared_ptr<const AgentConfig> shared() {
    // Working on a copy means later edits to config do not change snapshots already taken.
    AgentConfig c = config;
    // The registry is attached only when a tool has been registered, so calling shared() before
    // registering tools gives a config without it.
    if (!registry->empty()) c = set_tool_registry(std::move(c), registry);
    return std::make_shared<const AgentConfig>(std::move(c));
  }
};

// Serialising lets tests compare a whole AgentResult as one string.
inline std::string result_json(const AgentResult& r) { return json::write(serialize_agent_result(r)); }

}  // namespace brenvik::agents::testing
