/*
 * Supplies the default, pass-through bodies of every Middleware hook, and the runners that call
 * one hook across two middleware lists treated as one chain, `first` followed by `second`. The
 * runners for on_start, before_model, before_tool and after_thought walk the chain forward. The
 * runners for after_model, after_tool and on_finish walk it backward, so the first middleware in
 * the chain is the last to see a response, tool result or final result. The value-passing runners
 * hand each middleware the previous one's output. Any hook error ends the chain at once and is
 * returned unchanged.
 */
#include "brenvik/agents/middleware.hpp"

#include <cstddef>

namespace brenvik::agents {

// ---- pass-through defaults -------------------------------------------------------------

async::Task<HookResult<StopReason>> Middleware::on_start(std::vector<gateway::ChatMessage>&, const HookContext&) {
  // An empty stop reason means "carry on"; run_on_start moves to the next middleware only when it
  // gets this value.
  co_return StopReason{};
}

async::Task<HookResult<gateway::ChatRequest>> Middleware::before_model(gateway::ChatRequest request,
                                                                       const HookContext&) {
  co_return std::move(request);
}

async::Task<HookResult<gateway::ChatResponse>> Middleware::after_model(gateway::ChatResponse response,
                                                                       const gateway::ChatRequest&,
                                                                       const HookContext&) {
  co_return std::move(response);
}

async::Task<HookResult<ToolDecision>> Middleware::before_tool(const ToolInvocation&, const HookContext&) {
  // An Allow with no replacement arguments lets run_before_tool go on to the next middleware.
  co_return ToolDecision::allow();
}

async::Task<HookResult<json::Value>> Middleware::after_tool(const std::string&, const json::Value&,
                                                            json::Value result, const HookContext&) {
  co_return std::move(result);
}

// Unlike the other hooks this is synchronous and cannot fail; returning no reason lets the turn
// continue.
StopReason Middleware::after_thought(std::uint64_t, const std::string&, const HookContext&) { return std::nullopt; }

async::Task<HookResult<std::monostate>> Middleware::on_finish(AgentResult&, const HookContext&) {
  co_return std::monostate{};
}

// ---- runners ---------------------------------------------------------------------------

namespace {

// The chain is `first` then `second`; indexing it avoids building a joined list per pass.
struct Chain {
  // Both members are references, so a Chain must not outlive the lists; each runner builds one as
  // a local for a single pass.
  const MiddlewareList& first;
  const MiddlewareList& second;
  std::size_t size() const noexcept { return first.size() + second.size(); }
  Middleware& at(std::size_t i) const noexcept {
    // Example: with 2 entries in `first` and 3 in `second`, at(3) is second[1], and at_reverse(0)
    // is at(4), which is second[2]. Callers keep i below size().
    return i < first.size() ? *first[i] : *second[i - first.size()];
  }
  // The i-th object in reverse chain order.
  Middleware& at_reverse(std::size_t i) const noexcept { return at(size() - 1 - i); }
};

}  // namespace

async::Task<HookResult<StopReason>> run_on_start(const MiddlewareList& first, const MiddlewareList& second,
                                                 std::vector<gateway::ChatMessage>& conversation,
                                                 const HookContext& context) {
  const Chain chain{first, second};
  for (std::size_t i = 0; i < chain.size(); ++i) {
    Middleware* m = &chain.at(i);
    HookResult<StopReason> answer = co_await m->on_start(conversation, context);
    // The chain stops at the first error or the first non-empty stop reason, and later middleware
    // never run. Edits a middleware makes to `conversation` are visible to the ones after it.
    if (!answer || answer->has_value()) co_return std::move(answer);
  }
  co_return StopReason{};
}

async::Task<HookResult<gateway::ChatRequest>> run_before_model(const MiddlewareList& first,
                                                               const MiddlewareList& second,
                                                               gateway::ChatRequest request,
                                                               const HookContext& context) {
  const Chain chain{first, second};
  for (std::size_t i = 0; i < chain.size(); ++i) {
    Middleware* m = &chain.at(i);
    // The request is moved in, so each middleware works on the previous one's output. On an error
    // the partly processed request is discarded.
    HookResult<gateway::ChatRequest> answer = co_await m->before_model(std::move(request), context);
    if (!answer) co_return std::move(answer);
    request = std::move(*answer);
  }
  co_return std::move(request);
}

async::Task<HookResult<gateway::ChatResponse>> run_after_model(const MiddlewareList& first,
                                                               const MiddlewareList& second,
                                                               gateway::ChatResponse response,
                                                               const gateway::ChatRequest& request,
                                                               const HookContext& context) {
  const Chain chain{first, second};
  for (std::size_t i = 0; i < chain.size(); ++i) {
    // Reverse order mirrors run_before_model, so the middleware that edited the request first sees
    // the response last.
    Middleware* m = &chain.at_reverse(i);
    HookResult<gateway::ChatResponse> answer = co_await m->after_model(std::move(response), request, context);
    if (!answer) co_return std::move(answer);
    response = std::move(*answer);
  }
  co_return std::move(response);
}

async::Task<HookResult<ToolDecision>> run_before_tool(const MiddlewareList& first, const MiddlewareList& second,
                                                      const ToolInvocation& invocation, const HookContext& context) {
  const Chain chain{first, second};
  for (std::size_t i = 0; i < chain.size(); ++i) {
    Middleware* m = &chain.at(i);
    HookResult<ToolDecision> answer = co_await m->before_tool(invocation, context);
    if (!answer) co_return std::move(answer);
    // Only a plain Allow passes the decision on. A Deny, a RequireApproval, or an Allow that
    // carries replacement arguments ends the chain. Later middleware therefore never see rewritten
    // arguments.
    const auto* allow = std::get_if<ToolDecision::Allow>(&answer->value);
    if (!allow || allow->arguments) co_return std::move(answer);
  }
  // Every middleware allowed without changes, so the original arguments stand.
  co_return ToolDecision::allow();
}

async::Task<HookResult<json::Value>> run_after_tool(const MiddlewareList& first, const MiddlewareList& second,
                                                    const std::string& name, const json::Value& arguments,
                                                    json::Value result, const HookContext& context) {
  const Chain chain{first, second};
  for (std::size_t i = 0; i < chain.size(); ++i) {
    Middleware* m = &chain.at_reverse(i);
    HookResult<json::Value> answer = co_await m->after_tool(name, arguments, std::move(result), context);
    if (!answer) co_return std::move(answer);
    result = std::move(*answer);
  }
  co_return std::move(result);
}

async::Task<HookResult<std::monostate>> run_on_finish(const MiddlewareList& first, const MiddlewareList& second,
                                                      AgentResult& result, const HookContext& context) {
  const Chain chain{first, second};
  for (std::size_t i = 0; i < chain.size(); ++i) {
    // The result is shared by reference, so each middleware sees the edits made by the ones that
    // ran before it in reverse order.
    Middleware* m = &chain.at_reverse(i);
    HookResult<std::monostate> answer = co_await m->on_finish(result, context);
    if (!answer) co_return std::move(answer);
  }
  co_return std::monostate{};
}

StopReason run_after_thought(const MiddlewareList& first, const MiddlewareList& second, std::uint64_t turn,
                             const std::string& text, const HookContext& context) {
  const Chain chain{first, second};
  for (std::size_t i = 0; i < chain.size(); ++i) {
    Middleware* m = &chain.at(i);
    // The first non-empty reason wins, and later middleware are not asked.
    if (StopReason reason = m->after_thought(turn, text, context)) return reason;
  }
  return std::nullopt;
}

}  // namespace brenvik::agents
