// The chat-completions adapter's own work per call, the network excluded: building and
// writing the request body of a typical agent turn, and reading a 100 KB answer (decoding the
// body, reading the answer records, mapping to a ChatResponse).
//
//   bench_openai <iterations>   prints "<ns per body> <ns per escaped answer> <ns per plain answer>
//                               <body bytes> <answer bytes>"
//   bench_openai dump           prints the body, the escaped answer and the plain answer, one a line
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "brenvik/gateway/openai_compatible.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"

using namespace brenvik;

namespace {

gateway::ChatRequest typical_request() {
  gateway::ChatRequest r;
  r.provider = gateway::Provider::Openai;
  r.model = "gpt-4o";
  r.system = "You are a careful assistant. Answer briefly and call tools when you need facts.";
  r.temperature = 0.2;
  r.max_tokens = 1024u;
  json::Value schema = *json::parse(
      R"({"type":"object","properties":{"query":{"type":"string","description":"what to look up"},)"
      R"("limit":{"type":"integer","minimum":1,"maximum":50}},"required":["query"]})");
  std::vector<gateway::ToolSpec> tools;
  for (const char* name : {"search", "fetch", "summarize"}) {
    tools.push_back({name, std::string("Tool ") + name + " over the knowledge base.", schema});
  }
  r.tools = std::move(tools);
  for (int turn = 0; turn < 4; ++turn) {
    gateway::ChatMessage user;
    user.role = "user";
    user.content = "Please look up the quarterly figures for region " + std::to_string(turn) +
                   " and tell me what changed since last year, in two sentences.";
    r.messages.push_back(user);
    gateway::ChatMessage assistant;
    assistant.role = "assistant";
    assistant.tool_calls = std::vector<gateway::ToolCall>{
        {"call_" + std::to_string(turn), "search", *json::parse(R"({"query":"quarterly figures","limit":5})")}};
    r.messages.push_back(assistant);
    gateway::ChatMessage tool;
    tool.role = "tool";
    tool.tool_call_id = "call_" + std::to_string(turn);
    tool.content = std::string(400, 'r') + " revenue rose 4% \"year on year\"\n";
    r.messages.push_back(tool);
  }
  return r;
}

// `escaped`: text with a JSON escape every dozen bytes or so; else plain prose.
std::string answer_body(bool escaped) {
  std::string content;
  const char* piece = escaped ? "The figures rose by 4 % in Q3 \\u2014 \\\"steady\\\" growth.\\n "
                              : "The figures rose by four percent in Q3, steady growth overall. ";
  while (content.size() < 100 * 1024) content += piece;
  return R"({"id":"chatcmpl-1","object":"chat.completion","created":1700000000,"model":"gpt-4o",)"
         R"("choices":[{"index":0,"message":{"role":"assistant","content":")" +
         content +
         R"(","tool_calls":[{"id":"call_9","type":"function","function":{"name":"search","arguments":"{\"query\":\"q3\",\"limit\":3}"}}]},)"
         R"("logprobs":null,"finish_reason":"tool_calls"}],)"
         R"("usage":{"prompt_tokens":1200,"completion_tokens":900,"total_tokens":2100,"prompt_tokens_details":{"cached_tokens":512}}})";
}

}  // namespace

int main(int argc, char** argv) {
  const gateway::ChatRequest request = typical_request();
  const std::string answer = answer_body(true);
  const std::string plain = answer_body(false);
  if (argc > 1 && std::string(argv[1]) == "dump") {
    std::printf("%s\n%s\n%s\n", json::write(gateway::openai_request_body(request, "gpt-4o-mini")).c_str(),
                answer.c_str(), plain.c_str());
    return 0;
  }
  const long n = argc > 1 ? std::atol(argv[1]) : 1000;
  std::size_t sink = 0;

  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) sink += json::write(gateway::openai_request_body(request, "gpt-4o-mini")).size();
  auto t1 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) {
    auto value = json::parse(answer);
    sink += gateway::openai_response_to_chat(gateway::Provider::Openai, "gpt-4o", *value).content.size();
  }
  auto t2 = std::chrono::steady_clock::now();
  for (long i = 0; i < n; ++i) {
    auto value = json::parse(plain);
    sink += gateway::openai_response_to_chat(gateway::Provider::Openai, "gpt-4o", *value).content.size();
  }
  auto t3 = std::chrono::steady_clock::now();

  auto per = [n](auto d) { return n ? std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(n) : 0.0; };
  std::printf("%.1f %.1f %.1f %zu %zu\n", per(t1 - t0), per(t2 - t1), per(t3 - t2),
              json::write(gateway::openai_request_body(request, "gpt-4o-mini")).size(), answer.size());
  return sink == 0 ? 1 : 0;
}
