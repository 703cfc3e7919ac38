// run_prebuilt: one prebuilt micro-agent as the only node of a one-node graph, run to the end
// on a scheduler built for the call.
#include "brenvik/core/prebuilt_run.hpp"

#include <cstdlib>
#include <utility>
#include <vector>

#include "brenvik/agents/node.hpp"
#include "brenvik/async/scheduler.hpp"
#include "brenvik/core/models.hpp"
#include "brenvik/core/prebuilt.hpp"
#include "brenvik/gateway/anthropic.hpp"
#include "brenvik/gateway/gemini.hpp"
#include "brenvik/gateway/mock.hpp"
#include "brenvik/gateway/model_registry.hpp"
#include "brenvik/gateway/openai_compatible.hpp"
#include "brenvik/graph/records.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"
#include "brenvik/runtime/runtime.hpp"
#include "brenvik/text/unicode.hpp"

namespace brenvik::core {
namespace {

// Fixed identifiers shared by one_node_graph, the handler map and the initial channels. The
// handler is registered under the same id the graph uses for its only node and its entry point.
constexpr const char* kRunId = "run-prebuilt";
constexpr const char* kInputChannel = "input";
constexpr const char* kAgentNodeId = "agent";

// A key variable counts here when it is set and valid UTF-8, even when empty: an override can
// name a provider whose key is empty, and the adapter is then built with that empty key.
std::optional<std::string> env_key(const char* name) {
  // getenv returns nullptr when the variable is unset. Besides invalid UTF-8, that is the only way
  // to get nullopt.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view v(value);
  // A value that is not valid UTF-8 is treated as unset rather than passed on to an adapter.
  if (!text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// Only the exact value "1" turns the switch on. Values like "true", "yes", "01" or an empty string
// leave it off.
bool env_switch_on(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

// Builds a graph whose one agent node is also the entry node. It has two channels, the input
// channel and the agent's output channel, both typed "json" and using the Replace reducer. The
// graph's name is the prebuilt's name.
graph::GraphDefinition one_node_graph(std::string_view name, const std::string& output_channel) {
  graph::GraphDefinition def;
  def.id = "prebuilt";
  def.version = "0.0.0";
  def.name = std::string(name);
  graph::ChannelDefinition channel;
  channel.type = "json";
  channel.reducer = graph::Reducer::Replace;
  def.channels.emplace(kInputChannel, channel);
  // The same ChannelDefinition value is used for both channels, so they share type and reducer.
  def.channels.emplace(output_channel, channel);
  graph::NodeDefinition node;
  node.id = kAgentNodeId;
  node.type = graph::NodeType::Agent;
  node.label = kAgentNodeId;
  def.nodes.push_back(std::move(node));
  def.entryNodeId = kAgentNodeId;
  return def;
}

}  // namespace

// Base agent configuration with a default provider and model and a max_turns of 6. run_prebuilt
// overwrites provider and model with the resolved choice straight after calling this, so within
// this file those defaults are always replaced.
agents::AgentConfig build_prebuilt_agent_config(std::string name, std::string description,
                                                std::shared_ptr<gateway::ModelClient> model_client) {
  agents::AgentConfig config;
  config.name = std::move(name);
  config.description = std::move(description);
  config.model = "claude-opus-4-8";
  config.provider = gateway::Provider::Anthropic;
  config.model_client = std::move(model_client);
  config.max_turns = 6;
  return config;
}

// Tool handler that always resolves at once with {"ok":true,"tool":<name>}, for example
// {"ok":true,"tool":"refund"} for the refund tool.
std::unique_ptr<agents::ToolHandler> stub_tool_handler(std::string tool_name) {
  // The name is moved into the lambda capture, so the handler owns its copy after tool_name is
  // gone.
  return agents::make_tool_handler([name = std::move(tool_name)](json::Value arguments) {
    arguments = json::Value();  // the stub ignores what the model passed
    json::Object result;
    result.emplace("ok", json::Value(true));
    result.emplace("tool", json::Value(name));
    // The result is returned already completed through async::ready; nothing is left pending.
    return async::ready(agents::ToolResult(json::Value(std::move(result))));
  });
}

// Builds a tool entry whose parameter schema is just {"type":"object"} and whose description is
// only the quoted name, for example Tool 'refund'.
agents::RegisteredTool stub_tool(std::string tool_name, bool requires_approval) {
  agents::RegisteredTool tool;
  // Copied here, before tool_name is moved into the handler at the end. Swapping that order would
  // leave the spec with a moved-from name.
  tool.spec.name = tool_name;
  tool.spec.description = "Tool '" + tool_name + "'.";
  json::Object schema;
  schema.emplace("type", json::Value("object"));
  tool.spec.parameters = json::Value(std::move(schema));
  // The approval flag comes from the prebuilt's suspend flag. With approval_per_input false, the
  // approval key is the tool name alone, whatever the arguments; the approval_key test shows this.
  tool.requires_approval = requires_approval;
  tool.approval_per_input = false;
  tool.handler = stub_tool_handler(std::move(tool_name));
  return tool;
}

// Fallback adapter used when no real adapter can be built. It holds one scripted reply, "FINAL:
// done", with model "mock" and finish reason "end_turn", tagged with the requested provider.
std::unique_ptr<gateway::ProviderAdapter> prebuilt_mock_adapter(gateway::Provider provider) {
  gateway::ChatResponse reply;
  reply.content = "FINAL: done";
  reply.model = "mock";
  reply.finish_reason = "end_turn";
  reply.provider = provider;
  std::vector<gateway::ChatResponse> replies;
  replies.push_back(std::move(reply));
  return std::make_unique<gateway::MockAdapter>(std::move(replies), std::vector<std::vector<std::string>>{}, provider);
}

// Builds a real adapter only when the provider's environment setup is present; otherwise it
// returns nullptr so the caller falls back to the mock. Hosted providers need a key variable, and
// two providers need a switch variable set to "1". The Mock provider always yields nullptr here.
std::unique_ptr<gateway::ProviderAdapter> prebuilt_adapter_from_env(gateway::Provider provider,
                                                                    std::optional<std::string> model) {
  using gateway::Provider;
  switch (provider) {
    case Provider::Openai:
      // The key is moved into the adapter. An empty but set key still builds one, as env_key
      // explains.
      if (auto key = env_key("OPENAI_API_KEY")) return gateway::openai_adapter_new(std::move(*key), std::move(model));
      return nullptr;
    case Provider::Mistral:
      if (auto key = env_key("MISTRAL_API_KEY")) return gateway::mistral_adapter_new(std::move(*key), std::move(model));
      return nullptr;
    case Provider::Minimax:
      if (auto key = env_key("MINIMAX_API_KEY")) return gateway::minimax_adapter_new(std::move(*key), std::move(model));
      return nullptr;
    case Provider::Openrouter:
      if (auto key = env_key("OPENROUTER_API_KEY")) {
        return gateway::openrouter_adapter_new(std::move(*key), std::move(model));
      }
      return nullptr;
    case Provider::Huggingface:
      if (auto key = env_key("HF_TOKEN")) return gateway::huggingface_adapter_new(std::move(*key), std::move(model));
      return nullptr;
    case Provider::Ollama:
      // No key is read; the optional model is passed through and the second argument is left
      // unset.
      if (env_switch_on("BRENVIK_USE_OLLAMA")) return gateway::ollama_adapter_new(std::move(model), std::nullopt);
      return nullptr;
    case Provider::Lmstudio:
      if (env_switch_on("BRENVIK_USE_LMSTUDIO")) return gateway::lmstudio_adapter_new(std::move(model), std::nullopt);
      return nullptr;
    case Provider::Anthropic: {
      // The constructor reads the variable again itself; only its presence is checked here.
      if (!env_key("ANTHROPIC_API_KEY")) return nullptr;
      auto adapter = gateway::anthropic_adapter_from_env();
      // from_env returns an optional, and an empty one also falls back to nullptr.
      if (!adapter) return nullptr;
      return std::move(*adapter);
    }
    case Provider::Google: {
      // Either of two key variables is enough to attempt the adapter.
      if (!env_key("GEMINI_API_KEY") && !env_key("GOOGLE_API_KEY")) return nullptr;
      auto adapter = gateway::gemini_adapter_from_env();
      if (!adapter) return nullptr;
      return std::move(*adapter);
    }
    case Provider::Mock:
      return nullptr;
  }
  // Reached only for a value outside the listed enumerators.
  return nullptr;
}

// Runs one prebuilt agent end to end. It looks up the definition, parses input and options,
// resolves a model, builds the gateway, tools and one-node graph, blocks until the run ends, and
// then writes the JSON result. Each failure returns an error string instead of output: unknown
// name, bad input JSON, bad options, interruption, or a runtime error.
OpResult run_prebuilt(std::string_view name, std::string_view input_json, std::optional<std::string_view> options_json,
                      const async::Poll& poll) {
  std::optional<PrebuiltAgentDefinition> found = find_prebuilt(name);
  // The lookup is exact, so "Summarizer" fails with: unknown prebuilt agent 'Summarizer'.
  if (!found) return std::unexpected("unknown prebuilt agent '" + std::string(name) + "'");
  PrebuiltAgentDefinition def = std::move(*found);

  auto input = json::parse(input_json);
  // Any valid JSON value is accepted as input. It is placed whole in the input channel.
  if (!input) return std::unexpected("invalid input JSON: " + input.error().display());

  ModelOverride override_value;
  // Without options the override stays default-constructed, and its provider and model are passed
  // as they are to resolution.
  if (options_json) {
    auto parsed = parse_model_override(*options_json);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    override_value = std::move(*parsed);
  }

  gateway::ModelChoice choice;
  {
    const gateway::ModelRegistry registry = gateway::model_registry_default();
    const std::vector<gateway::Provider> available = gateway::detect_available_providers(registry);
    choice = gateway::model_registry_resolve(registry, def.tier, available, override_value.provider,
                                             override_value.model);
  }

  std::shared_ptr<gateway::LlmGateway> llm = gateway::gateway_new();
  std::optional<std::string> model_option;
  // An empty model name is passed as nullopt rather than as an empty string.
  if (!choice.model.empty()) model_option = choice.model;
  std::unique_ptr<gateway::ProviderAdapter> adapter = prebuilt_adapter_from_env(choice.provider, std::move(model_option));
  // When the environment lacks the provider's setup, the run still goes ahead against the mock,
  // which answers FINAL: done.
  if (!adapter) adapter = prebuilt_mock_adapter(choice.provider);
  gateway::gateway_register(*llm, std::move(adapter));

  auto tools = std::make_shared<agents::ToolRegistry>();
  // A name equal to kWriteTodosName gets the built-in tool. Every other name gets a stub whose
  // approval flag follows suspend_for_approval.
  for (const std::string& tool_name : def.tool_names) {
    if (tool_name == agents::kWriteTodosName) {
      tools->register_tool(agents::write_todos_tool());
    } else {
      tools->register_tool(stub_tool(tool_name, def.suspend_for_approval));
    }
  }

  // The defaults set by the builder are replaced on the next lines by the resolved provider and
  // model and the prebuilt's system prompt.
  agents::AgentConfig config = build_prebuilt_agent_config(def.name, def.description, llm);
  config.provider = choice.provider;
  config.model = choice.model;
  config.system_prompt = def.system_prompt;
  // set_tool_registry takes the config by value and returns it, so the result must be assigned
  // back.
  config = agents::set_tool_registry(std::move(config), std::move(tools));
  auto shared_config = std::make_shared<const agents::AgentConfig>(std::move(config));

  runtime::NodeHandlers handlers;
  // The node's handler is registered under kAgentNodeId, the id one_node_graph gives the node and
  // the entry point. The same output channel and suspend flag go to the node.
  handlers.emplace(kAgentNodeId,
                   agents::agent_node(std::move(shared_config), def.output_channel, def.suspend_for_approval,
                                      std::nullopt));
  auto graph_runtime = runtime::graph_runtime_new(one_node_graph(name, def.output_channel), std::move(handlers),
                                                  runtime::EdgeConditions{});

  runtime::Channels initial;
  initial.emplace(kInputChannel, std::move(*input));

  // The scheduler is built for this run and dropped before anything is written.
  auto finished = async::block_on(graph_runtime->run_graph(kRunId, std::move(initial)), poll);
  // An empty result from block_on is reported as kCallInterrupted, which is kept separate from
  // runtime errors.
  if (!finished) return std::unexpected(std::string(kCallInterrupted));
  runtime::RunResult run = std::move(*finished);
  // Here the graph did run but returned an error, which is reported with the "runtime error: "
  // prefix.
  if (!run) return std::unexpected("runtime error: " + run.error().display());

  // Keys in byte order: "channels" < "resolvedModel" < "status", "model" < "provider".
  std::string out = "{\"channels\":";
  // All channels of the finished run are written, not only the output channel.
  json::write_to(out, json::Value(std::move(run->channels)));
  out += ",\"resolvedModel\":{\"model\":";
  // The model name is written as resolved, even when it is empty.
  json::write_string_to(out, choice.model);
  out += ",\"provider\":";
  json::write_to(out, gateway::provider_to_json_value(choice.provider));
  out += "},\"status\":";
  json::write_to(out, runtime::graph_status_to_json_value(run->status));
  out += "}";
  // Result shape: {"channels":{...},"resolvedModel":{"model":...,"provider":...},"status":...}.
  return out;
}

}  // namespace brenvik::core
