#pragma once
// Running one prebuilt micro-agent to the end: the operation behind `run_prebuilt`, and the
// pieces it builds the agent from. Everything a run builds (registry, gateway, adapter, tools,
// agent configuration, graph runtime, scheduler) belongs to the call and is dropped before it
// returns; the environment is read afresh on every call. Call from one thread at a time per
// run; separate calls share nothing.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brenvik/agents/react.hpp"
#include "brenvik/agents/tools.hpp"
#include "brenvik/async/scheduler.hpp"
#include "brenvik/core/result.hpp"
#include "brenvik/gateway/gateway.hpp"

namespace brenvik::core {

// Runs the prebuilt agent `name` on `input_json` (any JSON value), with `options_json` read as
// a model override when present, and returns {"channels","resolvedModel","status"} as compact
// JSON. Checks, first failure returned: the name ("unknown prebuilt agent '{}'"), the input
// ("invalid input JSON: {}"), the override (parse_model_override's messages). A run that fails
// or suspends is still a result; only a graph runtime error fails the call
// ("runtime error: {}"). A provider that cannot be used is replaced by a scripted mock that
// answers "FINAL: done". While the run waits (on a model server, say), `poll` is asked at least
// every 100 ms; when it says stop, the run is dropped whole and the call fails with
// kCallInterrupted.
OpResult run_prebuilt(std::string_view name, std::string_view input_json, std::optional<std::string_view> options_json,
                      const async::Poll& poll = {});

// An agent configuration with `name`, `description` and `model_client` as given and every
// other field at its prebuilt default (model "claude-opus-4-8", provider anthropic, no system
// prompt, no tools, max_turns 6, no hooks, no content channel, no stream sink).
agents::AgentConfig build_prebuilt_agent_config(std::string name, std::string description,
                                                std::shared_ptr<gateway::ModelClient> model_client);

// The handler of a tool the engine does not implement: drops its arguments and yields
// {"ok":true,"tool":<name>} at once. Never fails. Owns its copy of the name.
std::unique_ptr<agents::ToolHandler> stub_tool_handler(std::string tool_name);

// The registry entry of a stub tool: spec {name, "Tool '{name}'.", {"type":"object"}},
// approval as given, never per input, handler stub_tool_handler.
agents::RegisteredTool stub_tool(std::string tool_name, bool requires_approval);

// The adapter for `provider`, built from its environment variable read now, or none when the
// provider cannot be used (variable unset or not valid UTF-8, switch not exactly "1", the
// Anthropic or Gemini constructor fails, or mock). An empty key counts as set.
std::unique_ptr<gateway::ProviderAdapter> prebuilt_adapter_from_env(gateway::Provider provider,
                                                                    std::optional<std::string> model);

// The stand-in adapter: one scripted answer "FINAL: done" reported as from `provider`.
std::unique_ptr<gateway::ProviderAdapter> prebuilt_mock_adapter(gateway::Provider provider);

}  // namespace brenvik::core
