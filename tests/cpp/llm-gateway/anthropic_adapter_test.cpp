// The Anthropic adapter end to end against a scripted server on 127.0.0.1: the request on the
// wire, whole answers, failures, streams, and construction from the environment.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/gateway/anthropic.hpp"
#include "llm-gateway/fixtures.hpp"
#include "platform/http_test_server.hpp"

namespace brenvik::gateway {
namespace {

// The system prompt set here goes out as a single text block marked cacheable, as the expected
// body below shows.
ChatRequest simple_request() {
  ChatRequest r = chat_request(Provider::Anthropic, "claude-sonnet-4-6", {msg("user", "hello")});
  r.system = "sys";
  return r;
}

// Each test server gets its own transport, with the key sent as given. The model passed to the
// constructor is only the adapter's default.
AnthropicAdapter adapter_for(const TestServer& server, std::string key = "sk-test") {
  return AnthropicAdapter(std::string(kAnthropicDefaultModel),
                          std::make_unique<AnthropicHttpTransport>(std::move(key), server.url("")));
}

// Builds one server-sent event: the event line, the data line and the blank line that ends it.
std::string event(const std::string& type, const std::string& data) { return "event: " + type + "\ndata: " + data + "\n\n"; }

// Two text blocks split by a tool block, so the content joins to "Hi there" and the tool call is
// collected separately. The answer names another model, but the result reports the model from the
// request. The cache-read count fills the third usage field.
const char* kAnswer =
    R"({"id":"msg_1","model":"claude-other","content":[{"type":"text","text":"Hi "},)"
    R"({"type":"tool_use","id":"toolu_1","name":"calc","input":{"x":1}},{"type":"text","text":"there"}],)"
    R"("stop_reason":"tool_use","usage":{"input_tokens":12,"output_tokens":5,"cache_read_input_tokens":3}})";

TEST(AnthropicHttp, RequestOnTheWireAndWholeAnswer) {
  testing::Watchdog watchdog;
  TestServer server([](Connection& c, const RawRequest&) { c.send(answer(200, "OK", kAnswer)); });
  AnthropicAdapter adapter = adapter_for(server);
  ChatResult r = async::block_on(adapter.complete(simple_request()));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->content, "Hi there");
  EXPECT_EQ(r->model, "claude-sonnet-4-6");
  EXPECT_EQ(r->provider, Provider::Anthropic);
  EXPECT_EQ(*r->tool_calls, (std::vector<ToolCall>{{"toolu_1", "calc", json::Value(json::Object{{"x", json::Value(1)}})}}));
  EXPECT_EQ(r->finish_reason, "tool_use");
  EXPECT_EQ(r->usage, (Usage{12, 5, 3u, 0u}));

  // The same server answers the stream request with a whole JSON body, which produces no events:
  // the call succeeds with empty content.
  ChatResult s = run_stream(adapter, simple_request()).result;  // the server answers whole: no events
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->content, "");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Body keys are sorted and max_tokens is 16000. The %s slot is where "stream":true appears, only
  // in the streamed request.
  const char* body =
      R"({"max_tokens":16000,"messages":[{"content":"hello","role":"user"}],"model":"claude-sonnet-4-6",%s)"
      R"("system":[{"cache_control":{"type":"ephemeral"},"text":"sys","type":"text"}]})";
  char whole[512], streamed[512];
  std::snprintf(whole, sizeof whole, body, "");
  std::snprintf(streamed, sizeof streamed, body, R"("stream":true,)");
  for (std::size_t i = 0; i < 2; ++i) {
    const RawRequest& q = requests[i];
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.target, "/v1/messages");
    EXPECT_EQ(q.header("x-api-key"), "sk-test");
    EXPECT_EQ(q.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(q.header("content-type"), "application/json");
    EXPECT_EQ(q.body, i == 0 ? whole : streamed);
  }
  // The three provider headers go out in their order.
  const std::string& head = requests[0].head;
  EXPECT_LT(head.find("x-api-key"), head.find("anthropic-version"));
  EXPECT_LT(head.find("anthropic-version"), head.find("content-type"));
}

TEST(AnthropicHttp, Failures) {
  testing::Watchdog watchdog;
  struct Case {
    std::string reply;
    std::string expected_prefix;
  };
  const std::string error_body = R"({"type":"error","error":{"type":"authentication_error"}})";
  const std::vector<Case> cases = {
      {answer(401, "Unauthorized", error_body), "provider error: anthropic returned 401 Unauthorized: " + error_body},
      {answer(529, "Overloaded", "busy"), "provider error: anthropic returned 529 <unknown status code>: busy"},
      {answer(200, "OK", R"({"content":[]})"), "provider error: anthropic response decode failed: "},
      {answer(200, "OK", R"({"content":[],"usage":{"input_tokens":1,"output_tokens":1},"usage":{"input_tokens":1,"output_tokens":1}})"),
       "provider error: anthropic response decode failed: "},
      {answer(200, "OK", std::string(kAnswer) + "\n{}"), "provider error: anthropic response decode failed: "},
      {answer(200, "OK", "not json"), "provider error: anthropic response decode failed: "},
  };
  for (const Case& c : cases) {
    TestServer server([&](Connection& conn, const RawRequest&) { conn.send(c.reply); });
    AnthropicAdapter adapter = adapter_for(server);
    ChatResult r = async::block_on(adapter.complete(simple_request()));
    ASSERT_FALSE(r.has_value()) << c.reply;
    EXPECT_TRUE(r.error().display().starts_with(c.expected_prefix)) << r.error().display();
    // For status failures the whole text is fixed, and the stream call fails with the same text
    // before any delta is delivered.
    if (c.expected_prefix.find("returned") != std::string::npos) {
      EXPECT_EQ(r.error().display(), c.expected_prefix);
      Streamed s = run_stream(adapter, simple_request());
      ASSERT_FALSE(s.result.has_value());
      EXPECT_EQ(s.result.error().display(), c.expected_prefix);
      EXPECT_TRUE(s.deltas.empty());
    }
  }

  // Nothing listens on the port any more: sending fails.
  std::string dead;
  {
    // The server is destroyed at the end of this scope, so its address refers to a port with no
    // listener.
    TestServer gone([](Connection&, const RawRequest&) {});
    dead = gone.url("");
  }
  AnthropicAdapter adapter(std::string(kAnthropicDefaultModel), std::make_unique<AnthropicHttpTransport>("k", dead));
  ChatResult r = async::block_on(adapter.complete(simple_request()));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().display().starts_with("provider error: anthropic request failed: ")) << r.error().display();
  Streamed s = run_stream(adapter, simple_request());
  ASSERT_FALSE(s.result.has_value());
  EXPECT_TRUE(s.result.error().display().starts_with("provider error: anthropic stream request failed: "));

  // A key holding a control character never reaches a header, and is never shown.
  AnthropicAdapter bad_key(std::string(kAnthropicDefaultModel), std::make_unique<AnthropicHttpTransport>("k\nx", dead));
  r = async::block_on(bad_key.complete(simple_request()));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().display().starts_with("provider error: anthropic request failed: "));
  // The error text must not contain the key in any form.
  EXPECT_EQ(r.error().display().find("k\nx"), std::string::npos);
}

TEST(AnthropicHttp, Stream) {
  testing::Watchdog watchdog;
  // Pieces are sent as separate chunks. Ping events are skipped, and the split event with CRLF
  // line ends must be put back together before it is parsed.
  const std::vector<std::string> pieces = {
      event("message_start", R"({"type":"message_start","message":{"usage":{"input_tokens":25,"output_tokens":1}}})"),
      event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
      "event: ping\ndata: {\"type\": \"ping\"}\n\n",
      // One event split across chunks, with CRLF line ends.
      "event: content_block_delta\r\ndata: {\"type\":\"content_block_delta\",\"index\":0,",
      "\"delta\":{\"type\":\"text_delta\",\"text\":\"Hel\"}}\r\n\r",
      "\n" + event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}})"),
      event("content_block_delta", R"({"type":"content_block_delta","index":7,"delta":{"type":"text_delta","text":"!"}})"),
      event("content_block_start",
            R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t1","name":"calc"}})"),
      event("content_block_delta",
            R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"q\":"}})"),
      event("content_block_delta",
            R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"\"x\"}"}})"),
      event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":40}})"),
      // The last event lacks its closing blank line.
      "event: message_stop\ndata: {\"type\":\"message_stop\"}",
  };
  TestServer server([&](Connection& c, const RawRequest&) { send_events(c, pieces); });
  AnthropicAdapter adapter = adapter_for(server);
  Streamed s = run_stream(adapter, simple_request());
  ASSERT_TRUE(s.result.has_value()) << s.result.error().display();
  EXPECT_EQ(s.deltas, (std::vector<std::string>{"Hel", "lo", "!"}));
  EXPECT_EQ(s.result->content, "Hello");
  EXPECT_EQ(*s.result->tool_calls, (std::vector<ToolCall>{{"t1", "calc", json::Value(json::Object{{"q", json::Value("x")}})}}));
  EXPECT_EQ(s.result->finish_reason, "tool_use");
  // Input tokens come from message_start. The output count from message_delta (40) replaces the 1
  // given at the start.
  EXPECT_EQ(s.result->usage, (Usage{25, 40, 0u, 0u}));
}

TEST(AnthropicHttp, LastEventWithoutBlankLineStillDelivers) {
  testing::Watchdog watchdog;
  TestServer server([](Connection& c, const RawRequest&) {
    // The final data line has no event line and no closing blank line, and it is still parsed as a
    // delta.
    send_events(c, {event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})"),
                    R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"end"}})"});
  });
  AnthropicAdapter adapter = adapter_for(server);
  Streamed s = run_stream(adapter, simple_request());
  ASSERT_TRUE(s.result.has_value());
  EXPECT_EQ(s.deltas, (std::vector<std::string>{"end"}));
  EXPECT_EQ(s.result->content, "end");
  // No message_delta arrives, so no finish reason is set.
  EXPECT_FALSE(s.result->finish_reason.has_value());
}

TEST(AnthropicHttp, ErrorEventFailsTheCallKeepingDeliveredDeltas) {
  testing::Watchdog watchdog;
  TestServer server([](Connection& c, const RawRequest&) {
    // The error event ends reading: the delta after it is never delivered, and the error text
    // joins the error type and message.
    send_events(c, {
                       event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})"),
                       event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"par"}})"),
                       event("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
                       event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"after"}})"),
                   });
  });
  AnthropicAdapter adapter = adapter_for(server);
  Streamed s = run_stream(adapter, simple_request());
  ASSERT_FALSE(s.result.has_value());
  EXPECT_EQ(s.result.error().display(), "provider error: anthropic stream read failed: overloaded_error: Overloaded");
  EXPECT_EQ(s.deltas, (std::vector<std::string>{"par"}));
}

TEST(AnthropicHttp, CutStreamFailsTheRead) {
  testing::Watchdog watchdog;
  TestServer server([](Connection& c, const RawRequest&) {
    // The connection closes in the middle of an event. The delta already delivered stays, and the
    // read fails.
    send_events(c,
                {event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}})"),
                 "data: {\"type\":\"content_bl"},
                /*cut=*/true);
  });
  AnthropicAdapter adapter = adapter_for(server);
  Streamed s = run_stream(adapter, simple_request());
  ASSERT_FALSE(s.result.has_value());
  EXPECT_TRUE(s.result.error().display().starts_with("provider error: anthropic stream read failed: "))
      << s.result.error().display();
  EXPECT_EQ(s.deltas, (std::vector<std::string>{"a"}));
}

TEST(AnthropicHttp, FromEnvironment) {
  // The variable is changed only within this scope.
  testing::EnvScope env;
  env.clear("ANTHROPIC_API_KEY");
  auto missing = anthropic_adapter_from_env();
  ASSERT_FALSE(missing.has_value());
  // An unset key gives its own message, naming the variable.
  EXPECT_EQ(missing.error().display(), "provider error: ANTHROPIC_API_KEY is not set");

  env.set("ANTHROPIC_API_KEY", "\xff\xfe");
  EXPECT_FALSE(anthropic_adapter_from_env().has_value());

  env.set("ANTHROPIC_API_KEY", "");
  auto built = anthropic_adapter_from_env();
  ASSERT_TRUE(built.has_value());
  // An adapter built from the environment reports its own default model.
  EXPECT_EQ((*built)->provider(), Provider::Anthropic);
  EXPECT_EQ((*built)->default_model(), "claude-opus-4-8");
}

}  // namespace
}  // namespace brenvik::gateway
