#pragma once
// The ReAct loop and the tool-call executor.
//
// A run writes the first user message, then asks the model turn by turn: native tool calls,
// an "ACTION: " text, or a final answer. It ends on a final answer, a call held back for
// approval, a stop from a hook, or the turn limit, with an AgentResult; a failed model call
// or hook ends it with that GatewayError and drops everything gathered. One run executes on
// the calling task alone, awaiting one thing at a time.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brenvik/agents/middleware.hpp"
#include "brenvik/agents/records.hpp"
#include "brenvik/agents/tools.hpp"
#include "brenvik/async/task.hpp"
#include "brenvik/gateway/chat.hpp"
#include "brenvik/gateway/gateway.hpp"
#include "brenvik/json/value.hpp"
#include "brenvik/runtime/state.hpp"

namespace brenvik::agents {

// The configuration of one agent: built once, then shared read-only
// (std::shared_ptr<const AgentConfig>) for the whole run. Defaults are the prebuilt ones.
struct AgentConfig {
  std::string name;
  std::string description;
  std::string model = "claude-opus-4-8";
  gateway::Provider provider = gateway::Provider::Anthropic;
  std::optional<std::string> system_prompt;
  std::shared_ptr<const ToolRegistry> tools;  // null: no tools
  MiddlewareList middleware;
  MiddlewareList extra_middleware;
  std::optional<std::string> content_channel;
  std::shared_ptr<gateway::ModelClient> model_client;
  std::uint64_t max_turns = 6;
  std::shared_ptr<StreamSink> stream_sink;  // set: answers are streamed to it
};

// Stores `registry` as the configuration's tools (dropping the one it held) and returns it.
AgentConfig set_tool_registry(AgentConfig config, std::shared_ptr<const ToolRegistry> registry);

// Runs one agent. Every reference argument is borrowed and must outlive the returned task;
// none is changed. `tag` goes unchanged to the stream sink with every delta.
async::Task<std::expected<AgentResult, GatewayError>> run_react_loop(std::shared_ptr<const AgentConfig> config,
                                                                     const json::Value& input,
                                                                     const runtime::Channels& channels,
                                                                     const ApprovedTools& approved_tools,
                                                                     const std::optional<std::string>& run_id,
                                                                     std::optional<std::uint32_t> tag);

// A message of `role` carrying `blocks`, its content the texts of the text blocks joined by "\n".
gateway::ChatMessage message_from_blocks(std::string role, std::vector<gateway::ContentBlock> blocks);

// Reads the text after "ACTION: ": the tool name up to the first White_Space character, and
// the trimmed rest as JSON ({} when empty or unreadable). Never fails.
struct ParsedAction {
  std::string tool;
  json::Value arguments;
};
ParsedAction parse_action(std::string_view text);

// ---- tool-call execution ---------------------------------------------------------------

enum class ToolCallOutcome : std::uint8_t {
  Completed,      // ran or was denied; an observation and a result message were added
  NeedsApproval,  // held back; an approval request was added
  NotFound,       // no such tool; only a trace line (and, for a native call, a reply) was added
};

// The run's working records that tool calls add to.
struct RunRecords {
  std::vector<std::string> trace;
  std::vector<ApprovalRequest> approval_requests;
  std::vector<gateway::ChatMessage> conversation;
  std::optional<std::vector<TodoItem>> todos;
  std::vector<MemoryWrite> memory_writes;
};

// Runs one tool call through approval, the before_tool hooks, the handler, the built-in
// effects ("writeTodos", "rememberMemory") and the after_tool hooks, recording the outcome
// in `records`. Fails only when a hook fails. `config`, `context` and `records` must
// outlive the task.
async::Task<std::expected<ToolCallOutcome, GatewayError>> execute_tool_call(json::Value arguments,
                                                                            const AgentConfig& config,
                                                                            std::string name,
                                                                            const HookContext& context,
                                                                            RunRecords& records,
                                                                            std::optional<std::string> call_id);

// Appends a tool's result: a "tool" message answering `call_id`, or without one a "user"
// message "observation:{result}".
void push_tool_result(std::vector<gateway::ChatMessage>& conversation, const std::optional<std::string>& call_id,
                      std::string_view tool_name, std::string result_text);

}  // namespace brenvik::agents
