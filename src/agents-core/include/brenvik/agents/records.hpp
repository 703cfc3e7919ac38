#pragma once
// The records an agent run ends in, and their JSON values.
//
// Every writer here builds a json::Value (never text): results travel as channel values and
// are written out later with the rest of a run's channels, members in byte order of their
// keys. Optional members that are absent are left out, never written as null. Plain values;
// safe to use from any thread as long as each value is changed by one thread at a time.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "brenvik/gateway/chat.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/value.hpp"

namespace brenvik::agents {

// One tool call held back for a human decision.
struct ApprovalRequest {
  std::string subject;                      // "tool:{name}"
  std::string reason;                       // "Tool '{name}' requires human approval before execution."
  std::optional<std::string> approval_key;  // JSON "approvalKey"; set for per-input approval
  std::optional<json::Value> input;         // the call's arguments; set for per-input approval

  friend bool operator==(const ApprovalRequest&, const ApprovalRequest&) = default;
};

enum class TodoStatus : std::uint8_t { Pending, InProgress, Completed };

// One entry of the agent's plan, kept by the "writeTodos" tool.
struct TodoItem {
  std::string id;
  std::string text;
  TodoStatus status = TodoStatus::Pending;

  friend bool operator==(const TodoItem&, const TodoItem&) = default;
};

// One memory write asked for through the "rememberMemory" tool; op is "remember".
struct MemoryWrite {
  std::string op;
  std::string key;
  std::string text;

  friend bool operator==(const MemoryWrite&, const MemoryWrite&) = default;
};

// The outcome of one agent run.
struct AgentResult {
  std::string reasoning;  // the trace lines joined by "\n"
  std::vector<ApprovalRequest> approval_requests;
  bool requires_human_review = false;
  std::optional<std::vector<TodoItem>> todos;
  std::optional<gateway::Usage> usage;
  std::optional<json::Value> structured_output;  // present null is kept apart from absent
  std::optional<std::vector<MemoryWrite>> memory_writes;
};

// Writers. None can fail.
json::Value serialize_agent_result(const AgentResult& result);
json::Value serialize_approval_request(const ApprovalRequest& request);
json::Value approval_requests_to_value(const std::vector<ApprovalRequest>& requests);
json::Value serialize_usage(const gateway::Usage& usage);
json::Value serialize_todo_item(const TodoItem& item);
json::Value serialize_todo_status(TodoStatus status);  // "pending", "in_progress", "completed"
json::Value todo_items_to_value(const std::vector<TodoItem>& items);
json::Value memory_write_to_value(const MemoryWrite& write);
json::Value memory_writes_to_value(const std::vector<MemoryWrite>& writes);

// Reads a todo list: an array whose items are objects {"id","text","status"} (other members
// ignored) or three-element arrays [id, text, status]; a status is one of the three strings
// or a one-member object {"<status>": null}. Any other shape fails the whole read.
std::expected<std::vector<TodoItem>, json::JsonError> todos_from_value(const json::Value& value);

}  // namespace brenvik::agents
