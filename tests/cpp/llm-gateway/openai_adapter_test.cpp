// The chat-completions adapter end to end against a scripted server on 127.0.0.1: what goes
// on the wire, whole answers, failures, and streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/gateway/openai_compatible.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"
#include "llm-gateway/fixtures.hpp"
#include "platform/http_test_server.hpp"

namespace brenvik::gateway {
namespace {

// The system text and token cap put those fields into the body. The default "gpt-4o" is the model
// the whole-answer test expects back.
ChatRequest simple_request(std::string model = "gpt-4o") {
  ChatRequest r = chat_request(Provider::Openai, std::move(model), {msg("user", "hello")});
  r.system = "sys";
  r.max_tokens = 64u;
  return r;
}

// Adapters built here target the scripted server's "/v1" base with the default model "dflt".
std::unique_ptr<OpenAiCompatibleAdapter> adapter_for(const TestServer& server, std::optional<std::string> key,
                                                     Provider provider = Provider::Openai) {
  return std::make_unique<OpenAiCompatibleAdapter>(
      provider, "dflt", std::make_unique<OpenAiCompatibleHttpTransport>(server.url("/v1"), std::move(key)));
}

class OpenAiAdapterTest : public LoopbackTest {};

// The server gives every request the same minimal answer, so each row checks only what went out:
// the request line, content type, authorization and a body equal byte for byte to
// openai_request_body for that adapter's default model. The request names "mock-model", yet the
// answer reports the default model.
TEST_F(OpenAiAdapterTest, RequestLineHeadersAndBody) {
  TestServer server([](Connection& c, const RawRequest&) {
    c.send(answer(200, "OK", R"({"choices":[{"message":{"content":"hi"}}]})"));
  });
  struct Case {
    const char* name;
    std::unique_ptr<OpenAiCompatibleAdapter> adapter;
    const char* authorization;  // nullptr: none sent
  };
  std::vector<Case> cases;
  cases.push_back({"key", adapter_for(server, "sk-test"), "Bearer sk-test"});
  // Both an empty key and no key send no authorization header.
  cases.push_back({"empty key", adapter_for(server, ""), nullptr});
  cases.push_back({"no key", adapter_for(server, std::nullopt), nullptr});
  // A base ending in "//" must still yield the plain "/v1/chat/completions" path.
  cases.push_back({"ollama, base with trailing slashes", ollama_adapter_new("llama3", server.url("/v1//")), nullptr});
  cases.push_back({"lmstudio", lmstudio_adapter_new(std::nullopt, server.url("/v1")), nullptr});

  // An index loop is used because server.requests() accumulates across rows: after row i there are
  // i + 1 requests, and the last one is this row's.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Case& c = cases[i];
    ChatRequest request = simple_request("mock-model");
    // This is computed before the request is moved into complete below.
    json::Value expected_body = openai_request_body(request, c.adapter->default_model());
    ChatResult r = async::block_on(c.adapter->complete(std::move(request)));
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().display();
    EXPECT_EQ(r->content, "hi") << c.name;
    EXPECT_EQ(r->model, c.adapter->default_model()) << c.name;
    EXPECT_EQ(r->provider, c.adapter->provider()) << c.name;

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), i + 1) << c.name;
    const RawRequest& sent = requests.back();
    EXPECT_EQ(sent.head.substr(0, sent.head.find("\r\n")), "POST /v1/chat/completions HTTP/1.1") << c.name;
    EXPECT_EQ(sent.header("content-type"), "application/json") << c.name;
    EXPECT_EQ(sent.header("authorization"),
              c.authorization ? std::optional<std::string>(c.authorization) : std::nullopt)
        << c.name;
    EXPECT_EQ(sent.body, json::write(expected_body)) << c.name;
  }
  // An explicit "llama3" sets Ollama's default model, while a nullopt model gives LM Studio
  // "local-model".
  EXPECT_EQ(cases[3].adapter->provider(), Provider::Ollama);
  EXPECT_EQ(cases[3].adapter->default_model(), "llama3");
  EXPECT_EQ(cases[4].adapter->default_model(), "local-model");
}

TEST(OpenAiAdapterConstructors, ProvidersAndDefaultModels) {
  struct Case {
    std::unique_ptr<OpenAiCompatibleAdapter> adapter;
    Provider provider;
    const char* model;
  };
  Case cases[] = {
      {openai_adapter_new("k"), Provider::Openai, "gpt-4o-mini"},
      {mistral_adapter_new("k"), Provider::Mistral, "mistral-small-latest"},
      {minimax_adapter_new("k"), Provider::Minimax, "MiniMax-Text-01"},
      {openrouter_adapter_new("k"), Provider::Openrouter, "openai/gpt-4o-mini"},
      {huggingface_adapter_new("k"), Provider::Huggingface, "meta-llama/Llama-3.3-70B-Instruct"},
      {ollama_adapter_new(), Provider::Ollama, "mistral"},
      {lmstudio_adapter_new(), Provider::Lmstudio, "local-model"},
      {openai_adapter_new("k", "gpt-4.1"), Provider::Openai, "gpt-4.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.adapter->provider(), c.provider) << c.model;
    EXPECT_EQ(c.adapter->default_model(), c.model);
  }
  // All trailing slashes on the base are trimmed before "/chat/completions" is appended.
  EXPECT_EQ(OpenAiCompatibleHttpTransport("http://127.0.0.1:11434/v1///", std::nullopt).endpoint(),
            "http://127.0.0.1:11434/v1/chat/completions");
}

// The server replies with cases[next]. Because next is captured by reference and advanced by the
// loop, each request gets the reply of the row being checked.
TEST_F(OpenAiAdapterTest, WholeAnswersAndFailures) {
  struct Case {
    std::string reply;   // the raw HTTP answer
    std::string expect;  // the error display, or "ok:" and a summary of the response
  };
  // Row 1: the arguments string {"b":1,"a":2} is parsed and written back as {"a":2,"b":1}, and
  // cached_tokens 3 becomes the third count. Row 2: prompt_tokens 1.5 makes the answer unreadable,
  // which still succeeds but with empty content and zero usage. Row 3 allows whitespace after the
  // JSON. For status 500 the standard reason phrase replaces "Whatever", and 599 shows "<unknown
  // status code>".
  const Case cases[] = {
      {answer(200, "OK",
              R"({"choices":[{"message":{"content":"done","tool_calls":[{"id":"c1","type":"function",)"
              R"("function":{"name":"f","arguments":"{\"b\":1,\"a\":2}"}}]},"finish_reason":"tool_calls"}],)"
              R"("usage":{"prompt_tokens":11,"completion_tokens":4,"prompt_tokens_details":{"cached_tokens":3}}})"),
       "ok:done|tool_calls|c1:f:{\"a\":2,\"b\":1}|11/4/3"},
      {answer(200, "OK", R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":1.5}})"), "ok:|-||0/0/-"},
      {answer(200, "OK", R"({"choices":[{"message":{"content":"ok"}}]} )"), "ok:ok|-||0/0/-"},
      {answer(429, "Too Many Requests", "slow down"), "provider error: openai-compatible returned 429 Too Many Requests: slow down"},
      {answer(500, "Whatever", R"({"error":"boom"})"),
       R"(provider error: openai-compatible returned 500 Internal Server Error: {"error":"boom"})"},
      {answer(599, "Odd", ""), "provider error: openai-compatible returned 599 <unknown status code>: "},
  };
  std::size_t next = 0;
  TestServer server([&](Connection& c, const RawRequest&) { c.send(cases[next].reply); });
  auto adapter = adapter_for(server, "sk-test");
  for (; next < std::size(cases); ++next) {
    const Case& c = cases[next];
    ChatResult r = async::block_on(adapter->complete(simple_request()));
    std::string got;
    if (!r) {
      got = r.error().display();
    } else {
      got = "ok:" + r->content + "|" + r->finish_reason.value_or("-") + "|";
      for (const ToolCall& t : r->tool_calls.value_or(std::vector<ToolCall>{})) {
        got += t.id + ":" + t.name + ":" + json::write(t.arguments);
      }
      got += "|" + std::to_string(r->usage.prompt_tokens) + "/" + std::to_string(r->usage.completion_tokens) + "/" +
             (r->usage.cache_read_tokens ? std::to_string(*r->usage.cache_read_tokens) : "-");
      // The response model is the requested "gpt-4o", not the adapter's "dflt".
      EXPECT_EQ(r->model, "gpt-4o");
    }
    EXPECT_EQ(got, c.expect);
  }
}

// JSON of the wrong shape succeeds with an empty answer, but a body that is not JSON at all fails
// with a decode error.
TEST_F(OpenAiAdapterTest, BodyThatIsNotJsonIsADecodeFailure) {
  TestServer server([](Connection& c, const RawRequest&) { c.send(answer(200, "OK", "<html>not json</html>")); });
  ChatResult r = async::block_on(adapter_for(server, "k")->complete(simple_request()));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().display().starts_with("provider error: openai-compatible response decode failed: "))
      << r.error().display();
}

// The rows are a port with no listener, a base that is not a URL, and a key containing a newline.
// Each must fail on both the whole and stream paths, under a prefix naming the call, and no
// display may contain the key text "secret".
TEST_F(OpenAiAdapterTest, SendingFailuresNameTheCallAndNeverTheKey) {
  int port = 0;
  int fd = testing::listen_loopback(port);
  ::close(fd);  // nothing listens there now
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  struct Case {
    std::string base;
    std::string key;
  };
  const Case cases[] = {{base, "k"}, {"not a url at all", "k"}, {base, "secret\nvalue"}};
  for (const Case& c : cases) {
    OpenAiCompatibleAdapter adapter(Provider::Openai, "dflt", std::make_unique<OpenAiCompatibleHttpTransport>(c.base, c.key));
    ChatResult whole = async::block_on(adapter.complete(simple_request()));
    ASSERT_FALSE(whole.has_value());
    EXPECT_TRUE(whole.error().display().starts_with("provider error: openai-compatible request failed: "))
        << whole.error().display();
    Streamed s = run_stream(adapter, simple_request());
    ASSERT_FALSE(s.result.has_value());
    // The stream path reports its own "stream request failed" prefix.
    EXPECT_TRUE(s.result.error().display().starts_with("provider error: openai-compatible stream request failed: "))
        << s.result.error().display();
    EXPECT_EQ(whole.error().display().find("secret"), std::string::npos);
    EXPECT_EQ(s.result.error().display().find("secret"), std::string::npos);
  }
}

// The pieces split events unevenly. They include CRLF separators, an event whose blank line
// arrives in the next piece, a comment line, a usage-only chunk with empty choices, a later
// "usage":null, and a [DONE] padded with spaces.
TEST_F(OpenAiAdapterTest, StreamDeltasToolCallsDoneAndUsage) {
  TestServer server([](Connection& c, const RawRequest&) {
    send_events(c, {
        "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"Hel\"}}]}\n\n",
        "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\r\n\r\ndata: {\"choices\":[{\"delta\":{\"tool_calls\":"
        "[{\"index\":0,\"id\":\"c0\",\"function\":{\"name\":\"first\",\"arguments\":\"{\\\"a\\\"\"}}]}}]}\n",
        "\ndata: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":2,\"id\":\"c2\",\"function\":{\"name\":\"third\"}}]}}]}\n\n",
        ": keep-alive comment\n\ndata: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":"
        "{\"arguments\":\":1}\"}}]},\"finish_reason\":\"tool_calls\"}]}\n\n",
        "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":20,\"completion_tokens\":7}}\n\n",
        "data: {\"choices\":[{\"delta\":{}}],\"usage\":null}\n\n",
        "data:  [DONE] \n\n",
    });
  });
  auto adapter = adapter_for(server, "sk-test");
  Streamed s = run_stream(*adapter, simple_request("claude-3-opus"));
  ASSERT_TRUE(s.result.has_value()) << s.result.error().display();
  EXPECT_EQ(s.deltas, (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_EQ(s.result->content, "Hello");
  // The request asked for "claude-3-opus", yet the streamed result reports the adapter's default
  // "dflt".
  EXPECT_EQ(s.result->model, "dflt");
  EXPECT_EQ(s.result->finish_reason, "tool_calls");
  // Usage comes from the empty-choices chunk; the later "usage":null leaves it intact.
  EXPECT_EQ(s.result->usage, (Usage{20, 7, std::nullopt, std::nullopt}));
  ASSERT_TRUE(s.result->tool_calls.has_value());
  // The arguments for index 0 join {"a" and :1} into {"a":1}. Index 2, sent without arguments,
  // yields an empty object, and index 1, never sent, leaves no entry.
  EXPECT_EQ(*s.result->tool_calls, (std::vector<ToolCall>{{"c0", "first", *json::parse(R"({"a":1})")},
                                                           {"c2", "third", json::Value::object()}}));

  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  auto body = json::parse(sent[0].body);
  ASSERT_TRUE(body.has_value());
  // The stream request sets stream to true and asks for usage through stream_options.
  EXPECT_EQ(json::write(*body->find("stream")), "true");
  EXPECT_EQ(json::write(*body->find("stream_options")), R"({"include_usage":true})");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-test");
}

// An empty body succeeds with no content, and a last event lacking its blank line is still
// delivered. A connection cut after two events fails with a read error, yet the deltas already
// passed on stay recorded.
TEST_F(OpenAiAdapterTest, StreamEdgeBodies) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool cut;
    std::vector<std::string> deltas;
    std::string expect;  // content on success, else the start of the error display
  };
  const std::string d1 = "data: {\"choices\":[{\"delta\":{\"content\":\"one\"}}]}\n\n";
  const std::string d2 = "data: {\"choices\":[{\"delta\":{\"content\":\"two\"}}]}\n\n";
  const Case cases[] = {
      {"empty body", {}, false, {}, "ok:"},
      {"last event without its blank line", {d1, "data: {\"choices\":[{\"delta\":{\"content\":\"tail\"}}]}"}, false,
       {"one", "tail"}, "ok:onetail"},
      {"cut after two deltas", {d1, d2}, true, {"one", "two"}, "provider error: openai-compatible stream read failed: "},
  };
  std::size_t next = 0;
  // The reference-captured next selects this row's pieces and cut flag.
  TestServer server([&](Connection& c, const RawRequest&) { send_events(c, cases[next].pieces, cases[next].cut); });
  auto adapter = adapter_for(server, std::nullopt);
  for (; next < std::size(cases); ++next) {
    const Case& c = cases[next];
    Streamed s = run_stream(*adapter, simple_request());
    EXPECT_EQ(s.deltas, c.deltas) << c.name;
    if (s.result) {
      EXPECT_EQ("ok:" + s.result->content, c.expect) << c.name;
      // None of these bodies carry usage or a finish reason, so both stay at their defaults.
      EXPECT_EQ(s.result->usage, Usage{}) << c.name;
      EXPECT_FALSE(s.result->finish_reason.has_value()) << c.name;
    } else {
      EXPECT_TRUE(s.result.error().display().starts_with(c.expect)) << c.name << ": " << s.result.error().display();
    }
  }
}

// A non-2xx status on the stream path reads the body into the same error text as the whole-answer
// path, and no deltas are produced.
TEST_F(OpenAiAdapterTest, StreamErrorStatusReadsTheBody) {
  TestServer server([](Connection& c, const RawRequest&) { c.send(answer(401, "Unauthorized", "bad key")); });
  Streamed s = run_stream(*adapter_for(server, "sk-test"), simple_request());
  ASSERT_FALSE(s.result.has_value());
  EXPECT_EQ(s.result.error().display(), "provider error: openai-compatible returned 401 Unauthorized: bad key");
  EXPECT_TRUE(s.deltas.empty());
}

}  // namespace
}  // namespace brenvik::gateway
