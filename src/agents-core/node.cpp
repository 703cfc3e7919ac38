/*
 * Turns an agent configuration into a runtime graph node. The handler keeps only the run id and
 * channels from the graph state and hands them to run_agent_node. That function collects approved
 * tool keys from a channel, removes `fork:<digits>` pairs from the run id, and runs the ReAct
 * loop. It then turns the outcome into channel writes, or into an approval interrupt that carries
 * the same writes.
 */
#include "brenvik/agents/node.hpp"

#include <utility>
#include <vector>

namespace brenvik::agents {

namespace {

class AgentNodeHandler final : public runtime::NodeHandler {
 public:
  explicit AgentNodeHandler(AgentNode node) : node_(std::move(node)) {}
  async::Task<runtime::NodeOutput> call(runtime::GraphState state) const override {
    // Only the run id and the channels are needed; the rest of the state goes at once.
    return run_agent_node(node_, std::move(state.runId), std::move(state.channels));
  }

 private:
  // call is const and run_agent_node takes its AgentNode by value, so every call copies this node.
  AgentNode node_;
};

bool all_ascii_digits(std::string_view s) {
  // An empty segment is rejected, so a `fork:` followed by an empty segment is kept.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<runtime::NodeHandler> agent_node(std::shared_ptr<const AgentConfig> config, std::string result_key,
                                                 bool suspend_for_approval, std::optional<std::string> todo_key) {
  return std::make_unique<AgentNodeHandler>(
      AgentNode{std::move(result_key), std::move(todo_key), std::move(config), suspend_for_approval});
}

// Splits on every colon, keeping empty segments, and rejoins with colons after dropping each
// "fork" segment that is directly followed by an all-digit segment. Example: "run:fork:2:step"
// gives "run:step", while "run:fork:x" and a trailing "fork" are kept as they are.
std::string strip_fork_segments(std::string_view run_id) {
  std::vector<std::string_view> segments;
  for (std::size_t start = 0;;) {
    const std::size_t colon = run_id.find(':', start);
    segments.push_back(run_id.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  std::string out;
  bool first = true;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i] == "fork" && i + 1 < segments.size() && all_ascii_digits(segments[i + 1])) {
      // Skips the digit segment as well as "fork".
      ++i;
      continue;
    }
    // Colons go only between kept segments, so removing a pair leaves no doubled separator.
    if (!first) out.push_back(':');
    first = false;
    out += segments[i];
  }
  return out;
}

async::Task<runtime::NodeOutput> run_agent_node(AgentNode node, std::string run_id, runtime::Channels channels) {
  ApprovedTools approved;
  // Approvals are read only when the channel holds an array; any other value means nothing is
  // pre-approved.
  if (auto it = channels.find(kApprovedToolsChannel); it != channels.end() && it->second.is_array()) {
    collect_string_items(it->second.as_array(), approved);
  }
  const std::optional<std::string> normalised_run_id = strip_fork_segments(run_id);
  const json::Value input;  // the run's input reaches the model through the state text only

  std::expected<AgentResult, GatewayError> outcome =
      co_await run_react_loop(node.config, input, channels, approved, normalised_run_id, std::nullopt);

  runtime::Channels writes;
  // A failed loop does not fail the node. The error text is stored as {"error": ...} under the
  // result key, and the node completes normally.
  if (!outcome) {
    json::Object error;
    error.emplace("error", outcome.error().display());
    writes.insert_or_assign(node.result_key, json::Value(std::move(error)));
    co_return runtime::node_output_from_writes(std::move(writes));
  }

  const AgentResult& result = *outcome;
  writes.insert_or_assign(node.result_key, serialize_agent_result(result));
  if (node.todo_key && result.todos) writes.insert_or_assign(*node.todo_key, todo_items_to_value(*result.todos));
  if (result.memory_writes && !result.memory_writes->empty()) {
    writes.insert_or_assign(std::string(kMemoryWritesChannel), memory_writes_to_value(*result.memory_writes));
  }

  // Pausing needs both the node's opt-in and at least one approval request. The interrupt carries
  // the same writes a normal output would.
  if (node.suspend_for_approval && result.requires_human_review) {
    runtime::NodeOutput output;
    output.interrupt = runtime::NodeInterrupt{std::string(kApprovalInterruptReason), std::move(writes)};
    co_return output;
  }
  co_return runtime::node_output_from_writes(std::move(writes));
}

}  // namespace brenvik::agents
