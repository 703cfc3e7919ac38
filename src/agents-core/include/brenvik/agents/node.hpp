#pragma once
// The agent node: the NodeHandler that runs the ReAct loop once per execution over the
// run's channels and writes the AgentResult (or {"error": message}) to its result channel;
// a result that needs human review under `suspend_for_approval` becomes the interrupt
// "agent-approval-required" instead. Approvals come in through "__approvedTools", memory
// writes leave through "__memoryWrites". Immutable after construction; each call is
// independent and shares only the configuration.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brenvik/agents/react.hpp"
#include "brenvik/async/task.hpp"
#include "brenvik/runtime/interfaces.hpp"
#include "brenvik/runtime/state.hpp"

namespace brenvik::agents {

inline constexpr std::string_view kApprovedToolsChannel = "__approvedTools";
inline constexpr std::string_view kMemoryWritesChannel = "__memoryWrites";
inline constexpr std::string_view kApprovalInterruptReason = "agent-approval-required";

struct AgentNode {
  std::string result_key;
  std::optional<std::string> todo_key;
  std::shared_ptr<const AgentConfig> config;
  bool suspend_for_approval = false;
};

// A handler owning an AgentNode with these fields.
std::unique_ptr<runtime::NodeHandler> agent_node(std::shared_ptr<const AgentConfig> config, std::string result_key,
                                                 bool suspend_for_approval, std::optional<std::string> todo_key);

// One execution: the loop over `channels` with the approvals they carry, turned into the
// node's output. Never fails the node.
async::Task<runtime::NodeOutput> run_agent_node(AgentNode node, std::string run_id, runtime::Channels channels);

// Drops every "fork" segment followed by an all-digit segment (both), splitting at ":".
std::string strip_fork_segments(std::string_view run_id);

}  // namespace brenvik::agents
