#pragma once
// The catalogue of sixteen prebuilt micro-agents: fixed data of the engine.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/gateway/provider.hpp"

namespace brenvik::core {

// One prebuilt micro-agent. Owns its texts. Written as JSON with the keys in declaration
// order (not sorted); never read from JSON.
struct PrebuiltAgentDefinition {
  std::string name;
  std::string description;
  gateway::ModelTier tier;
  std::string system_prompt;
  std::vector<std::string> tool_names;
  bool suspend_for_approval = false;
  std::string output_channel;
};

// The sixteen definitions in catalogue order; fresh copies on each call.
std::vector<PrebuiltAgentDefinition> prebuilt_catalogue();

// The definition whose name equals `name` byte for byte (no trimming, case-sensitive).
std::optional<PrebuiltAgentDefinition> find_prebuilt(std::string_view name);

// Appends one definition as compact JSON, keys in record order.
void write_prebuilt_definition(std::string& out, const PrebuiltAgentDefinition& def);

// The JSON array of the whole catalogue (behind the host function `list_prebuilt`).
std::string list_prebuilt_json();

}  // namespace brenvik::core
