// Loop overhead of the agent per model turn, the model excluded: a scripted client answers
// five turns with one native tool call each (each tool observation 10 KB) and a sixth with a
// final answer. Prints nanoseconds per turn; run under callgrind with 0 and N runs to get the
// instructions per turn by difference.
//
//   bench_agents_loop <runs>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "brenvik/agents/react.hpp"
#include "brenvik/async/scheduler.hpp"

using namespace brenvik;

namespace {

// Six scripted responses: five tool turns and one final answer. Also used as the agent's turn
// limit and as the per-run turn count that the elapsed time is divided by.
constexpr int kTurns = 6;

// Answers every request from a fixed list, in order, ignoring what was asked, so the agent loop
// runs the same turns each time without a model.
class ScriptedClient final : public gateway::ModelClient {
 public:
  explicit ScriptedClient(std::vector<gateway::ChatResponse> script) : script_(std::move(script)) {}
  // Resets the cursor so every run starts at the first tool-call response, whatever number of
  // calls the previous run made.
  void rewind() { next_ = 0; }
  async::Task<gateway::ChatResult> complete(gateway::ChatRequest request) override {
    (void)request;
    // The cursor wraps around. For example, a seventh call (next_ = 6, size 6) returns script_[0]
    // again.
    co_return script_[next_++ % script_.size()];
  }
  async::Task<gateway::ChatResult> stream(gateway::ChatRequest request, const gateway::DeltaCallback&) override {
    // The delta callback is never called, so a streamed turn yields the same whole response as
    // complete.
    return complete(std::move(request));
  }

 private:
  std::vector<gateway::ChatResponse> script_;
  std::size_t next_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const long runs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;

  std::vector<gateway::ChatResponse> script;
  // Builds kTurns - 1 = 5 responses, each with one "fetch" call. Their ids run from "call-0" to
  // "call-4", with arguments {"id": t}.
  for (int t = 0; t < kTurns - 1; ++t) {
    gateway::ChatResponse r;
    r.content = "Looking it up.";
    json::Object args;
    args.emplace("id", t);
    r.tool_calls = std::vector<gateway::ToolCall>{{"call-" + std::to_string(t), "fetch", json::Value(std::move(args))}};
    r.usage = {120, 12, std::nullopt, std::nullopt};
    script.push_back(std::move(r));
  }
  gateway::ChatResponse last;
  last.content = "FINAL: done";
  // This response has no tool_calls, so it is the sixth and last scripted turn.
  script.push_back(last);
  auto client = std::make_shared<ScriptedClient>(script);

  // Built once and captured by value in the handler below, so each tool call returns a copy of the
  // same 10 KB string.
  const json::Value observation(std::string(10 * 1024, 'x'));
  auto registry = std::make_shared<agents::ToolRegistry>();
  json::Object schema;
  schema.emplace("type", "object");
  agents::register_tool(*registry, gateway::ToolSpec{"fetch", "Fetches a record.", json::Value(std::move(schema))}, false,
                        false, agents::make_tool_handler([observation](json::Value) {
                          return async::ready(agents::ToolResult(observation));
                        }));
  agents::AgentConfig config;
  config.model_client = client;
  config.system_prompt = "You are a helpful agent.";
  config.max_turns = kTurns;
  // set_tool_registry takes the config by value and returns it, so the result must be assigned
  // back.
  config = agents::set_tool_registry(std::move(config), registry);
  auto shared = std::make_shared<const agents::AgentConfig>(std::move(config));

  runtime::Channels channels;
  channels.emplace("input", json::Value("What is in record 7?"));
  const agents::ApprovedTools approved;
  const std::optional<std::string> run_id = "run-bench";
  const json::Value input;

  // Aborts on an error or empty reasoning, so a broken loop fails loudly instead of being timed.
  auto one_run = [&] {
    client->rewind();
    auto r = async::block_on(agents::run_react_loop(shared, input, channels, approved, run_id, std::nullopt));
    if (!r || r->reasoning.empty()) std::abort();
  };
  // The warm-up is not timed. It is skipped when runs is 0, so a run with 0 measures only setup,
  // for the callgrind difference.
  if (runs > 0) one_run();  // warm-up
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < runs; ++i) one_run();
  const auto elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  // Divides by runs * kTurns; for example, 2000 runs give 12000 turns. With 0 runs it prints 0.0
  // rather than dividing by zero.
  std::printf("%.1f\n", runs > 0 ? elapsed / static_cast<double>(runs * kTurns) : 0.0);
  return 0;
}
