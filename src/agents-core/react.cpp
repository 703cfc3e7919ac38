/*
 * Runs the ReAct agent loop. It builds the first user message from the input, the state channels
 * and any attachments. On each turn it sends the conversation through the before_model hooks to
 * the model client, and the response back through the after_model hooks. It records the trimmed
 * reply as a thought, then either runs the native tool calls, runs one text `ACTION:` tool, or
 * records a final answer and stops. execute_tool_call looks the tool up, checks approvals, runs
 * the before_tool hooks, the handler and the after_tool hooks, and appends the result to the
 * conversation and trace. All of this accumulates in one RunRecords, which build_result folds into
 * the AgentResult that on_finish receives.
 */
#include "brenvik/agents/react.hpp"

#include <utility>

#include "brenvik/agents/content.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"
#include "brenvik/platform/panic.hpp"
#include "brenvik/text/unicode.hpp"

namespace brenvik::agents {

namespace {

using gateway::ChatMessage;
using gateway::ContentBlock;

// A thought must begin with exactly these bytes, case and single space included, to be treated as
// a text action.
constexpr std::string_view kActionPrefix = "ACTION: ";
constexpr std::string_view kFinalMarker = "FINAL:";

// The byte offset and length of the first White_Space code point of `s`, if any.
struct WhiteSpaceHit {
  std::size_t offset;
  std::size_t length;
};
// decode_utf8 advances `i` past one code point, so `i - at` is that code point's byte length, and
// a multi-byte space is skipped whole.
std::optional<WhiteSpaceHit> find_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    if (text::is_white_space(text::decode_utf8(s, i))) return WhiteSpaceHit{at, i - at};
  }
  return std::nullopt;
}

std::uint32_t add_wrapping(std::uint32_t a, std::uint32_t b) { return a + b; }  // unsigned: wraps mod 2^32

void add_usage(gateway::Usage& total, const gateway::Usage& part) {
  total.prompt_tokens = add_wrapping(total.prompt_tokens, part.prompt_tokens);
  total.completion_tokens = add_wrapping(total.completion_tokens, part.completion_tokens);
  // The cache totals stay empty until some turn reports them. Example: an empty total plus a part
  // of 5 gives 5.
  if (part.cache_read_tokens) {
    total.cache_read_tokens = add_wrapping(total.cache_read_tokens.value_or(0), *part.cache_read_tokens);
  }
  if (part.cache_write_tokens) {
    total.cache_write_tokens = add_wrapping(total.cache_write_tokens.value_or(0), *part.cache_write_tokens);
  }
}

// "Input: {input}\nState: {channels but the content channel}", all compact JSON.
std::string first_text(const json::Value& input, const runtime::Channels& channels,
                       const std::optional<std::string>& content_channel) {
  std::string text = "Input: ";
  json::write_to(text, input);
  text += "\nState: {";
  bool first = true;
  for (const auto& [name, value] : channels) {
    // The content channel is left out of the state text even when it could not be read as
    // attachments.
    if (content_channel && name == *content_channel) continue;
    if (!first) text.push_back(',');
    first = false;
    json::write_string_to(text, name);
    text.push_back(':');
    json::write_to(text, value);
  }
  text.push_back('}');
  return text;
}

ChatMessage first_message(const AgentConfig& config, const json::Value& input, const runtime::Channels& channels) {
  std::vector<ContentBlock> attachments;
  if (config.content_channel) {
    auto it = channels.find(*config.content_channel);
    // An unreadable content channel is ignored: the run goes on without attachments.
    if (it != channels.end()) {
      if (auto blocks = content_blocks_from_value(it->second)) attachments = std::move(*blocks);
    }
  }
  std::string text = first_text(input, channels, config.content_channel);
  // Without attachments the message is plain text. Otherwise the state text comes first as a text
  // block, ahead of the attachments.
  if (attachments.empty()) {
    ChatMessage message;
    message.role = "user";
    message.content = std::move(text);
    return message;
  }
  std::vector<ContentBlock> blocks;
  blocks.reserve(attachments.size() + 1);
  blocks.push_back(ContentBlock{ContentBlock::Text{std::move(text)}});
  for (auto& block : attachments) blocks.push_back(std::move(block));
  return message_from_blocks("user", std::move(blocks));
}

// Moves out of `records`. The reasoning is the trace joined by newlines. Review is required
// exactly when approval requests exist. memory_writes stays unset when nothing was written.
AgentResult build_result(RunRecords& records, const gateway::Usage& usage) {
  AgentResult result;
  for (std::size_t i = 0; i < records.trace.size(); ++i) {
    if (i > 0) result.reasoning.push_back('\n');
    result.reasoning += records.trace[i];
  }
  result.approval_requests = std::move(records.approval_requests);
  result.requires_human_review = !result.approval_requests.empty();
  result.todos = std::move(records.todos);
  result.usage = usage;
  if (!records.memory_writes.empty()) result.memory_writes = std::move(records.memory_writes);
  return result;
}

std::string final_answer(std::string_view answer) {
  // Everything up to and including the first marker is dropped. Example: "ok FINAL:  42 " gives
  // "42". Without a marker the whole thought is the answer.
  const std::size_t at = answer.find(kFinalMarker);
  if (at == std::string_view::npos) return std::string(answer);
  return std::string(text::trim(answer.substr(at + kFinalMarker.size())));
}

}  // namespace

AgentConfig set_tool_registry(AgentConfig config, std::shared_ptr<const ToolRegistry> registry) {
  config.tools = std::move(registry);
  return config;
}

// The content is the text blocks joined by newlines, in order. Non-text blocks appear only in
// `blocks`.
ChatMessage message_from_blocks(std::string role, std::vector<ContentBlock> blocks) {
  ChatMessage message;
  message.role = std::move(role);
  bool first = true;
  for (const ContentBlock& block : blocks) {
    const auto* text = std::get_if<ContentBlock::Text>(&block.value);
    if (!text) continue;
    if (!first) message.content.push_back('\n');
    first = false;
    message.content += text->text;
  }
  message.blocks = std::move(blocks);
  return message;
}

// The tool name runs up to the first white-space code point, and the trimmed rest is parsed as
// JSON. Example: "  search {\"q\":1}" gives tool "search" with {"q":1}. With no white space the
// whole rest is the name and the arguments are {}.
ParsedAction parse_action(std::string_view after_marker) {
  const std::string_view rest = text::trim_start(after_marker);
  const auto space = find_white_space(rest);
  if (!space) return ParsedAction{std::string(rest), json::Value::object()};
  ParsedAction action{std::string(rest.substr(0, space->offset)), json::Value::object()};
  const std::string_view arguments = text::trim(rest.substr(space->offset + space->length));
  if (!arguments.empty()) {
    // Unreadable arguments are not an error: the tool gets {}.
    if (auto parsed = json::parse(arguments)) action.arguments = std::move(*parsed);
  }
  return action;
}

// A native call is answered as a tool message tied to its id. A text action, having no id, gets a
// user message prefixed "observation:".
void push_tool_result(std::vector<ChatMessage>& conversation, const std::optional<std::string>& call_id,
                      std::string_view tool_name, std::string result_text) {
  ChatMessage message;
  if (call_id) {
    message.role = "tool";
    message.content = std::move(result_text);
    message.tool_call_id = *call_id;
    message.name = std::string(tool_name);
  } else {
    message.role = "user";
    message.content = "observation:" + result_text;
  }
  conversation.push_back(std::move(message));
}

async::Task<std::expected<ToolCallOutcome, GatewayError>> execute_tool_call(json::Value arguments,
                                                                            const AgentConfig& config,
                                                                            std::string name,
                                                                            const HookContext& context,
                                                                            RunRecords& records,
                                                                            std::optional<std::string> call_id) {
  // A configuration with no registry treats every tool as not found.
  const RegisteredTool* tool = config.tools ? config.tools->find(name) : nullptr;
  if (!tool) {
    records.trace.push_back("observation:tool_not_found:" + name);
    // Providers reject a conversation with an unanswered call id, so a native call gets a
    // reply; a text action has no id to answer.
    if (call_id) push_tool_result(records.conversation, call_id, name, "tool_not_found:" + name);
    co_return ToolCallOutcome::NotFound;
  }

  if (tool->requires_approval) {
    // A tool that needs approval runs only once its approval key is in the approved set. For
    // per-input approval the request carries the key and the arguments, so that exact input can be
    // approved.
    std::string key = approval_key(name, tool->approval_per_input, arguments);
    if (!context.approved_tools.contains(key)) {
      ApprovalRequest request{"tool:" + name, "Tool '" + name + "' requires human approval before execution.",
                              std::nullopt, std::nullopt};
      if (tool->approval_per_input) {
        request.approval_key = std::move(key);
        request.input = arguments;
      }
      records.approval_requests.push_back(std::move(request));
      records.trace.push_back("observation:approval_required:" + name);
      // The tool does not run. The caller ends the loop on this outcome.
      co_return ToolCallOutcome::NeedsApproval;
    }
  }

  {
    const ToolInvocation invocation{name, arguments, tool->requires_approval, tool->approval_per_input};
    HookResult<ToolDecision> decision =
        co_await run_before_tool(config.middleware, config.extra_middleware, invocation, context);
    // A hook error aborts the whole run, not just this call.
    if (!decision) co_return std::unexpected(std::move(decision.error()));
    if (auto* deny = std::get_if<ToolDecision::Deny>(&decision->value)) {
      std::string result_text = "tool_error:denied:" + deny->reason;
      records.trace.push_back("observation:" + result_text);
      push_tool_result(records.conversation, call_id, name, std::move(result_text));
      // A denial counts as completed, so the loop goes on and the model sees the denial text.
      co_return ToolCallOutcome::Completed;
    }
    if (auto* hold = std::get_if<ToolDecision::RequireApproval>(&decision->value)) {
      records.approval_requests.push_back(std::move(hold->request));
      records.trace.push_back("observation:approval_required:" + name);
      co_return ToolCallOutcome::NeedsApproval;
    }
    auto& allow = std::get<ToolDecision::Allow>(decision->value);
    // Middleware may replace the arguments; the replacements are what the handler receives and
    // what is kept.
    if (allow.arguments) arguments = std::move(*allow.arguments);
  }

  if (!tool->handler) panic("tool '" + name + "' was registered without a handler");
  // The handler consumes `arguments`. This copy feeds the memory text below and the after_tool
  // hooks.
  const json::Value kept = arguments;
  ToolResult outcome = co_await tool->handler->call(std::move(arguments));
  json::Value result;
  if (!outcome) {
    // A failing handler does not fail the run. Its error becomes a string result and still passes
    // through after_tool.
    result = json::Value("tool_error:" + outcome.error());
  } else {
    result = std::move(*outcome);
    if (name == kWriteTodosName) {
      // A result that does not read as a todo list leaves the plan as it was.
      if (auto todos = todos_from_value(result)) records.todos = std::move(*todos);
    } else if (name == "rememberMemory") {
      // A memory write is recorded only when the tool's result has a string "key" and its
      // arguments had a string "text".
      const json::Value* key = result.find("key");
      const json::Value* text = kept.find("text");
      if (key && key->is_string() && text && text->is_string()) {
        records.memory_writes.push_back(MemoryWrite{"remember", std::string(key->as_string()), std::string(text->as_string())});
      }
    }
  }

  HookResult<json::Value> final_result =
      co_await run_after_tool(config.middleware, config.extra_middleware, name, kept, std::move(result), context);
  if (!final_result) co_return std::unexpected(std::move(final_result.error()));
  // The result is written as compact JSON, so a string result appears with its quotes.
  std::string result_text = json::write(*final_result);
  records.trace.push_back("observation:" + result_text);
  push_tool_result(records.conversation, call_id, name, std::move(result_text));
  co_return ToolCallOutcome::Completed;
}

async::Task<std::expected<AgentResult, GatewayError>> run_react_loop(std::shared_ptr<const AgentConfig> config_ptr,
                                                                     const json::Value& input,
                                                                     const runtime::Channels& channels,
                                                                     const ApprovedTools& approved_tools,
                                                                     const std::optional<std::string>& run_id,
                                                                     std::optional<std::uint32_t> tag) {
  const AgentConfig& config = *config_ptr;
  RunRecords records;
  gateway::Usage usage;
  const std::optional<std::vector<gateway::ToolSpec>> specs = tool_specs(config.tools);
  records.conversation.push_back(first_message(config, input, channels));
  // Decides whether the sent request must be copied so the after_model hooks can still read it.
  const bool has_hooks = !config.middleware.empty() || !config.extra_middleware.empty();

  {
    const HookContext context{approved_tools, channels, 0, run_id};
    HookResult<StopReason> start =
        co_await run_on_start(config.middleware, config.extra_middleware, records.conversation, context);
    // A hook error before the first turn fails the run outright.
    if (!start) co_return std::unexpected(std::move(start.error()));
    if (*start) {
      // A stop before the first turn skips on_finish: nothing has run that it could close.
      records.trace = {"stopped:" + **start};
      co_return build_result(records, usage);
    }
  }

  // With max_turns 0 the model is never called, and the result holds no thoughts before on_finish
  // runs.
  for (std::uint64_t turn = 0; turn < config.max_turns; ++turn) {
    const HookContext context{approved_tools, channels, turn, run_id};

    gateway::ChatRequest request;
    request.provider = config.provider;
    request.model = config.model;
    // Each turn copies the whole conversation into the request.
    request.messages = records.conversation;
    request.system = config.system_prompt;
    request.tools = specs;
    request.run_id = run_id;
    HookResult<gateway::ChatRequest> final_request =
        co_await run_before_model(config.middleware, config.extra_middleware, std::move(request), context);
    if (!final_request) co_return std::unexpected(std::move(final_request.error()));

    if (!config.model_client) panic("agent configuration has no model client");
    // The loop keeps its own request for the after_model hooks; without hooks nobody reads
    // it again, so it goes to the model without another copy of the conversation.
    gateway::ChatRequest sent = has_hooks ? *final_request : std::move(*final_request);
    gateway::ChatResult answer;
    if (config.stream_sink) {
      const gateway::DeltaCallback on_delta =
          ForwardStreamDelta("turn-" + std::to_string(turn), tag, config.stream_sink);
      answer = co_await config.model_client->stream(std::move(sent), on_delta);
    } else {
      answer = co_await config.model_client->complete(std::move(sent));
    }
    if (!answer) co_return std::unexpected(std::move(answer.error()));

    HookResult<gateway::ChatResponse> after = co_await run_after_model(
        config.middleware, config.extra_middleware, std::move(*answer), *final_request, context);
    if (!after) co_return std::unexpected(std::move(after.error()));
    const gateway::ChatResponse& response = *after;

    // Usage is summed over all turns, wrapping on overflow.
    add_usage(usage, response.usage);
    const std::string thought(text::trim(response.content));
    records.trace.push_back("thought:" + thought);

    // A stop here comes before any tool call or action in this reply is acted on.
    if (StopReason reason = run_after_thought(config.middleware, config.extra_middleware, turn, thought, context)) {
      records.trace.push_back("stopped:" + *reason);
      break;
    }

    // Native tool calls take precedence over a text ACTION in the same reply.
    if (response.tool_calls && !response.tool_calls->empty()) {
      ChatMessage assistant;
      assistant.role = "assistant";
      assistant.content = thought;
      assistant.tool_calls = *response.tool_calls;
      records.conversation.push_back(std::move(assistant));
      bool held = false;
      // Iterates the response's own list: the conversation grows while the calls run.
      for (const gateway::ToolCall& call : *response.tool_calls) {
        auto outcome = co_await execute_tool_call(call.arguments, config, call.name, context, records, call.id);
        if (!outcome) co_return std::unexpected(std::move(outcome.error()));
        // Only a pending approval halts the remaining calls and the run. Completed and not-found
        // calls let the next call run.
        if (*outcome == ToolCallOutcome::NeedsApproval) {
          held = true;
          break;
        }
      }
      if (held) break;
      // The next turn lets the model read the tool results.
      continue;
    }

    if (thought.starts_with(kActionPrefix)) {
      ChatMessage assistant;
      assistant.role = "assistant";
      assistant.content = thought;
      records.conversation.push_back(std::move(assistant));
      ParsedAction action = parse_action(std::string_view(thought).substr(kActionPrefix.size()));
      auto outcome = co_await execute_tool_call(std::move(action.arguments), config, std::move(action.tool), context,
                                                records, std::nullopt);
      if (!outcome) co_return std::unexpected(std::move(outcome.error()));
      // A not-found or completed action also goes on to the next turn.
      if (*outcome == ToolCallOutcome::NeedsApproval) break;
      continue;
    }

    // A reply with neither tool calls nor an action ends the run as the final answer.
    records.trace.push_back("final:" + final_answer(thought));
    break;
  }

  AgentResult result = build_result(records, usage);
  // on_finish always sees max_turns as the turn, however many turns actually ran.
  const HookContext context{approved_tools, channels, config.max_turns, run_id};
  HookResult<std::monostate> finished =
      co_await run_on_finish(config.middleware, config.extra_middleware, result, context);
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  co_return std::move(result);
}

}  // namespace brenvik::agents
