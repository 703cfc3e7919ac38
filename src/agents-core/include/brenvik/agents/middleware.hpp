#pragma once
// The agent's hooks: Middleware objects consulted at fixed points of a run, the StreamSink
// that receives streamed answer text, and the runners that apply one kind of hook across
// the configuration's chain (its `middleware` list, then its `extra_middleware` list).
//
// Hooks on what goes out (on_start, before_model, after_thought, before_tool) run in chain
// order; hooks on what comes back (after_model, after_tool, on_finish) in reverse chain
// order. Runners await one hook at a time and stop at the first failure. Everything runs on
// the run's one thread; middleware objects are shared and may sit in several configurations,
// so a hook must not keep per-run state in its object without its own care.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brenvik/agents/records.hpp"
#include "brenvik/agents/tools.hpp"
#include "brenvik/async/task.hpp"
#include "brenvik/gateway/chat.hpp"
#include "brenvik/json/value.hpp"
#include "brenvik/runtime/state.hpp"

namespace brenvik::agents {

// What every hook sees of the run. Views owned by the run, valid while the hook runs.
struct HookContext {
  const ApprovedTools& approved_tools;
  const runtime::Channels& channels;
  std::uint64_t turn;  // 0 for on_start, the 0-based turn, or max_turns for on_finish
  const std::optional<std::string>& run_id;
};

// What before_tool sees of a call.
struct ToolInvocation {
  const std::string& name;
  const json::Value& arguments;
  bool requires_approval;
  bool approval_per_input;
};

// A before_tool answer: Allow (a present value replaces the arguments), Deny (the result is
// "tool_error:denied:{reason}"), or RequireApproval (the call is held back with the request).
struct ToolDecision {
  struct Allow {
    std::optional<json::Value> arguments;
  };
  struct Deny {
    std::string reason;
  };
  struct RequireApproval {
    ApprovalRequest request;
  };
  std::variant<Allow, Deny, RequireApproval> value;

  // Two overloads rather than a defaulted optional: g++ 12 warns about moving the defaulted
  // temporary inside coroutines.
  static ToolDecision allow() { return {Allow{}}; }
  static ToolDecision allow(std::optional<json::Value> arguments) { return {Allow{std::move(arguments)}}; }
  static ToolDecision deny(std::string reason) { return {Deny{std::move(reason)}}; }
  static ToolDecision require_approval(ApprovalRequest request) { return {RequireApproval{std::move(request)}}; }
};

using gateway::GatewayError;

// Hook results: a value to go on with, or the failure that ends the run.
template <class T>
using HookResult = std::expected<T, GatewayError>;
// on_start and after_thought: nullopt goes on, a text stops the run with that reason.
using StopReason = std::optional<std::string>;

// An agent hook object. Every operation has a pass-through default, so a middleware
// overrides only what it needs. The references it gets are valid until its task finishes.
class Middleware {
 public:
  virtual ~Middleware() = default;

  virtual async::Task<HookResult<StopReason>> on_start(std::vector<gateway::ChatMessage>& conversation,
                                                       const HookContext& context);
  virtual async::Task<HookResult<gateway::ChatRequest>> before_model(gateway::ChatRequest request,
                                                                     const HookContext& context);
  virtual async::Task<HookResult<gateway::ChatResponse>> after_model(gateway::ChatResponse response,
                                                                     const gateway::ChatRequest& request,
                                                                     const HookContext& context);
  virtual async::Task<HookResult<ToolDecision>> before_tool(const ToolInvocation& invocation,
                                                            const HookContext& context);
  virtual async::Task<HookResult<json::Value>> after_tool(const std::string& name, const json::Value& arguments,
                                                          json::Value result, const HookContext& context);
  // Synchronous: a reason stops the run after this turn's thought.
  virtual StopReason after_thought(std::uint64_t turn, const std::string& text, const HookContext& context);
  // May change the result in place.
  virtual async::Task<HookResult<std::monostate>> on_finish(AgentResult& result, const HookContext& context);
};

using MiddlewareList = std::vector<std::shared_ptr<Middleware>>;

// Receives the text of streamed model answers, piece by piece, in arrival order. Cannot fail.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual void on_delta(std::optional<std::uint32_t> tag, std::string_view key, std::string_view delta) = 0;
};

// The runners. `first` is the configuration's `middleware`, `second` its `extra_middleware`;
// both (and every reference argument) must outlive the returned task.
async::Task<HookResult<StopReason>> run_on_start(const MiddlewareList& first, const MiddlewareList& second,
                                                 std::vector<gateway::ChatMessage>& conversation,
                                                 const HookContext& context);
async::Task<HookResult<gateway::ChatRequest>> run_before_model(const MiddlewareList& first,
                                                               const MiddlewareList& second,
                                                               gateway::ChatRequest request,
                                                               const HookContext& context);
async::Task<HookResult<gateway::ChatResponse>> run_after_model(const MiddlewareList& first,
                                                               const MiddlewareList& second,
                                                               gateway::ChatResponse response,
                                                               const gateway::ChatRequest& request,
                                                               const HookContext& context);
// Allow without a value passes on to the next hook; any other answer is final.
async::Task<HookResult<ToolDecision>> run_before_tool(const MiddlewareList& first, const MiddlewareList& second,
                                                      const ToolInvocation& invocation, const HookContext& context);
async::Task<HookResult<json::Value>> run_after_tool(const MiddlewareList& first, const MiddlewareList& second,
                                                    const std::string& name, const json::Value& arguments,
                                                    json::Value result, const HookContext& context);
async::Task<HookResult<std::monostate>> run_on_finish(const MiddlewareList& first, const MiddlewareList& second,
                                                      AgentResult& result, const HookContext& context);
// Consults after_thought in chain order; the first reason wins and later hooks are skipped.
StopReason run_after_thought(const MiddlewareList& first, const MiddlewareList& second, std::uint64_t turn,
                             const std::string& text, const HookContext& context);

// The delta callback of one streamed model call: hands every delta to the sink as
// on_delta(tag, key, delta) at once. Holds its own reference to the sink.
class ForwardStreamDelta {
 public:
  ForwardStreamDelta(std::string key, std::optional<std::uint32_t> tag, std::shared_ptr<StreamSink> sink)
      : key_(std::move(key)), tag_(tag), sink_(std::move(sink)) {}
  void operator()(std::string_view delta) const {
    if (sink_) sink_->on_delta(tag_, key_, delta);
  }

 private:
  std::string key_;
  std::optional<std::uint32_t> tag_;
  std::shared_ptr<StreamSink> sink_;
};

}  // namespace brenvik::agents
