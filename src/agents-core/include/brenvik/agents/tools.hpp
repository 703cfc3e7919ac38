#pragma once
// The tools an agent may call, approval keys, and the built-in "writeTodos" tool.
//
// A ToolRegistry is filled once, then shared read-only (std::shared_ptr<const ToolRegistry>)
// by an agent configuration for the whole run; reading it from several threads at once is
// safe, filling it is not. Its hash is keyed with a per-process random seed, so the order in
// which entries are visited is unspecified: nothing may depend on it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "brenvik/agents/records.hpp"
#include "brenvik/async/task.hpp"
#include "brenvik/gateway/chat.hpp"
#include "brenvik/json/value.hpp"

namespace brenvik::agents {

// Byte-string hash keyed with a random per-process seed (transparent: looks up by
// std::string_view without building a std::string).
struct KeyedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept;
};

// A set of approval keys; membership is exact byte equality.
using ApprovedTools = std::unordered_set<std::string, KeyedHash, std::equal_to<>>;

// What a tool yields: its JSON result, or an error text (which never fails the run).
using ToolResult = std::expected<json::Value, std::string>;

// Runs one tool. `call` may be invoked any number of times, also while an earlier call's
// task is pending; the handler must outlive every task it returned (the registry does).
class ToolHandler {
 public:
  virtual ~ToolHandler() = default;
  virtual async::Task<ToolResult> call(json::Value arguments) const = 0;
};

// Wraps a callable `json::Value -> async::Task<ToolResult>` (invoked as const) as a handler.
template <class F>
std::unique_ptr<ToolHandler> make_tool_handler(F f) {
  struct Fn final : ToolHandler {
    explicit Fn(F g) : f(std::move(g)) {}
    async::Task<ToolResult> call(json::Value arguments) const override { return f(std::move(arguments)); }
    F f;
  };
  return std::make_unique<Fn>(std::move(f));
}

// One registry entry; owns its handler.
struct RegisteredTool {
  gateway::ToolSpec spec;
  bool requires_approval = false;
  bool approval_per_input = false;
  std::unique_ptr<ToolHandler> handler;
};

class ToolRegistry {
 public:
  using Entries = std::unordered_map<std::string, RegisteredTool, KeyedHash, std::equal_to<>>;

  // Inserts `tool` under a copy of its spec's name, replacing (and dropping) an earlier entry.
  void register_tool(RegisteredTool tool);
  // The entry whose name equals `name` byte for byte, or nullptr.
  const RegisteredTool* find(std::string_view name) const;
  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  const Entries& entries() const noexcept { return entries_; }

 private:
  Entries entries_;
};


// The specs of every entry, in the registry's visiting order; absent (not empty) when there
// is no registry or it has no entry.
std::optional<std::vector<gateway::ToolSpec>> tool_specs(const std::shared_ptr<const ToolRegistry>& registry);

// What a human approves for a call: the tool name, or with `approval_per_input` the name,
// "#" and the lowercase hex SHA-256 of the compact text of the arguments (keys in byte order).
std::string approval_key(std::string_view tool_name, bool approval_per_input, const json::Value& arguments);

// Inserts every JSON string element into `out`, in order; other elements are skipped.
void collect_string_items(const json::Array& elements, ApprovedTools& out);

// ---- writeTodos ------------------------------------------------------------------------

inline constexpr std::string_view kWriteTodosName = "writeTodos";

// The built-in tool: name "writeTodos", its description and parameters schema, no approval.
RegisteredTool write_todos_tool();

// Reads the model's todo list forgivingly (never fails): blank texts skipped but counted,
// missing ids become "todo-{position}", unknown statuses pending.
std::vector<TodoItem> parse_todos(const json::Value& arguments);

// The writeTodos handler: an already-finished task yielding `todo_items_to_value` of
// `parse_todos(arguments)`.
async::Task<ToolResult> write_todos_handler(json::Value arguments);

}  // namespace brenvik::agents
