// The Gemini adapter end to end against a scripted server on 127.0.0.1: the request path and
// headers on the wire, whole answers, failures, streams, and construction from the environment.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/gateway/gemini.hpp"
#include "llm-gateway/fixtures.hpp"
#include "platform/http_test_server.hpp"

namespace brenvik::gateway {
namespace {

// Every test in this file sends this one request: a single user message "hello" with provider
// Google. The default model "gemini-2.5-pro" passes the model rule unchanged, so the path carries
// it as given.
ChatRequest simple_request(std::string model = "gemini-2.5-pro") {
  return chat_request(Provider::Google, std::move(model), {msg("user", "hello")});
}

// The key "g-key" is what RequestPathHeadersAndBody looks for in the header and the head. The
// default model passed here is the one the model rule falls back to, "gemini-2.5-flash" in
// GeminiBody.ModelRule.
GeminiAdapter adapter_for(const std::string& base, std::string key = "g-key") {
  return GeminiAdapter(std::string(kGeminiDefaultModel), std::make_unique<GeminiHttpTransport>(std::move(key), base));
}

// Builds one SSE event holding a single text part, closed by CR LF CR LF, so CRLF event framing is
// covered alongside the "\n\n" used elsewhere. The text is spliced into the JSON unescaped, so
// callers pass plain text without quotes or backslashes.
std::string text_payload(const std::string& text) {
  return R"(data: {"candidates":[{"content":{"parts":[{"text":")" + text + R"("}],"role":"model"}}]})" "\r\n\r\n";
}

TEST(GeminiHttp, RequestPathHeadersAndBody) {
  testing::Watchdog watchdog;
  // Every request, streamed or not, gets this same whole JSON answer. A plain JSON body streams as
  // an empty answer (see PlainJsonBodyStreamsAsAnEmptyAnswer), which is why content, finish reason
  // and usage are checked only for the non-stream cases.
  TestServer server([](Connection& c, const RawRequest&) {
    c.send(answer(200, "OK", R"({"candidates":[{"content":{"parts":[{"text":"ok"}]},"finishReason":"STOP"}],)"
                             R"("usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":1}})"));
  });
  struct Case {
    std::string model;
    bool stream;
    // The exact request target expected on the wire: the path and, for streams, the query.
    std::string target;
  };
  // A non-gemini model is replaced by gemini-2.5-flash in the path. The last two cases show '/',
  // ':', '?', '=' and '#' percent-encoded, so a model name stays inside one path segment and
  // cannot add segments or a query.
  const std::vector<Case> cases = {
      {"gemini-2.5-pro", false, "/v1beta/models/gemini-2.5-pro:generateContent"},
      {"gemini-2.5-pro", true, "/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse"},
      {"claude-opus-4-8", false, "/v1beta/models/gemini-2.5-flash:generateContent"},
      {"gemini/../../x", false, "/v1beta/models/gemini%2F..%2F..%2Fx:generateContent"},
      {"gemini-x:y?alt=z#", true, "/v1beta/models/gemini-x%3Ay%3Falt%3Dz%23:streamGenerateContent?alt=sse"},
  };
  // Trailing slashes on the base address are dropped, however many.
  GeminiAdapter adapter = adapter_for(server.url("/v1beta//"));
  // All cases share one adapter and run one after another, so the server records requests in case
  // order and requests[i] pairs with cases[i] below.
  for (const Case& c : cases) {
    ChatResult r = c.stream ? run_stream(adapter, simple_request(c.model)).result
                            : async::block_on(adapter.complete(simple_request(c.model)));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    if (!c.stream) {
      EXPECT_EQ(r->content, "ok");
      EXPECT_EQ(r->finish_reason, "STOP");
      EXPECT_EQ(r->usage, (Usage{3, 1, std::nullopt, std::nullopt}));
    }
    // The answer reports the model actually sent, not the one asked for. For example,
    // "claude-opus-4-8" comes back as "gemini-2.5-flash".
    EXPECT_EQ(r->model, gemini_choose_model(c.model, kGeminiDefaultModel));
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const RawRequest& q = requests[i];
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.target, cases[i].target);
    EXPECT_EQ(q.header("x-goog-api-key"), "g-key");
    EXPECT_EQ(q.header("content-type"), "application/json");
    // "x-goog-api-key: " is 16 characters long. So this holds only when the first "g-key" in the
    // head is the header value itself, with no earlier copy in the request line or another header.
    EXPECT_EQ(q.head.find("g-key"), q.head.find("x-goog-api-key: ") + 16) << "the key appears once, in its header";
    // The body is identical in every case: the model and the stream flag travel only in the path.
    EXPECT_EQ(q.body, R"({"contents":[{"parts":[{"text":"hello"}],"role":"user"}]})");
  }
}

TEST(GeminiHttp, Failures) {
  testing::Watchdog watchdog;
  struct Case {
    std::string reply;
    // For example, "provider error: gemini response decode failed: " is matched as a prefix
    // because the parser's message follows it.
    std::string expected;  // whole text, or a prefix when it ends with ": "
  };
  const std::vector<Case> cases = {
      {answer(404, "Not Found", R"({"error":{"code":404}})"), R"(provider error: gemini returned 404 Not Found: {"error":{"code":404}})"},
      {answer(500, "Internal Server Error", ""), "provider error: gemini returned 500 Internal Server Error: "},
      {answer(200, "OK", R"({"candidates":null})"), "provider error: gemini response decode failed: "},
      {answer(200, "OK", "<html>"), "provider error: gemini response decode failed: "},
  };
  for (const Case& c : cases) {
    // A fresh server is built per case, since the reply differs. The handler captures c by
    // reference, which is valid because the server lives only inside this loop body.
    TestServer server([&](Connection& conn, const RawRequest&) { conn.send(c.reply); });
    GeminiAdapter adapter = adapter_for(server.url("/v1beta"));
    ChatResult r = async::block_on(adapter.complete(simple_request()));
    ASSERT_FALSE(r.has_value()) << c.reply;
    EXPECT_TRUE(r.error().display().starts_with(c.expected)) << r.error().display();
    // Only the HTTP-status cases are also run through the stream path, and they must match
    // exactly. In the 500 case the empty body leaves nothing after the final ": ".
    if (c.expected.find("returned") != std::string::npos) {
      EXPECT_EQ(r.error().display(), c.expected);
      Streamed s = run_stream(adapter, simple_request());
      ASSERT_FALSE(s.result.has_value());
      EXPECT_EQ(s.result.error().display(), c.expected);
    }
  }

  // The server is destroyed when the inner scope ends, so the saved URL names an address the test
  // expects nothing to listen on.
  std::string dead;
  {
    TestServer gone([](Connection&, const RawRequest&) {});
    dead = gone.url("/v1beta");
  }
  GeminiAdapter adapter = adapter_for(dead);
  ChatResult r = async::block_on(adapter.complete(simple_request()));
  ASSERT_FALSE(r.has_value());
  // A connection failure reads "request failed" for complete but "stream request failed" for
  // stream, so the two paths can be told apart.
  EXPECT_TRUE(r.error().display().starts_with("provider error: gemini request failed: ")) << r.error().display();
  Streamed s = run_stream(adapter, simple_request());
  ASSERT_FALSE(s.result.has_value());
  EXPECT_TRUE(s.result.error().display().starts_with("provider error: gemini stream request failed: "));
}

TEST(GeminiHttp, Stream) {
  testing::Watchdog watchdog;
  TestServer server([](Connection& c, const RawRequest&) {
    // The events are: "one"; a payload split over two chunks, holding two text parts and a call;
    // "[DONE]", which yields nothing; and a final event that is still read when the body ends.
    send_events(c, {
                       text_payload("one"),
                       // A payload split across chunks, with two text parts: one delta.
                       R"(data: {"candidates":[{"content":{"parts":[{"text":"tw"},)",
                       R"({"text":"o"},{"functionCall":{"name":"f","args":{"a":1}}}]}}],"usageMetadata":{"promptTokenCount":2}})"
                       "\n\n",
                       "data: [DONE]\n\n",
                       // The last event has no closing blank line.
                       R"(data: {"candidates":[{"content":{"parts":[{"text":"three"}]},"finishReason":"STOP"}],)"
                       R"("usageMetadata":{"promptTokenCount":9,"candidatesTokenCount":4}})",
                   });
  });
  GeminiAdapter adapter = adapter_for(server.url("/v1beta"));
  Streamed s = run_stream(adapter, simple_request());
  ASSERT_TRUE(s.result.has_value()) << s.result.error().display();
  // There is one delta per event with text, so the two parts "tw" and "o" arrive together as
  // "two".
  EXPECT_EQ(s.deltas, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(s.result->content, "onetwothree");
  // The id's index 1 counts the call's position after the assembled text part. The finish reason
  // becomes "tool_use" even though the last event says STOP, because a call was seen. The last
  // usage, {9,4}, replaces the earlier prompt count of 2.
  EXPECT_EQ(*s.result->tool_calls, (std::vector<ToolCall>{{"call_1_f", "f", json::Value(json::Object{{"a", json::Value(1)}})}}));
  EXPECT_EQ(s.result->finish_reason, "tool_use");
  EXPECT_EQ(s.result->usage, (Usage{9, 4, std::nullopt, std::nullopt}));
}

TEST(GeminiHttp, PlainJsonBodyStreamsAsAnEmptyAnswer) {
  testing::Watchdog watchdog;
  // There are no "data:" lines, so no events are found. This is not treated as an error, and the
  // result is empty with zero usage.
  TestServer server([](Connection& c, const RawRequest&) {
    c.send(answer(200, "OK", R"({"candidates":[{"content":{"parts":[{"text":"whole"}]}}]})"));
  });
  GeminiAdapter adapter = adapter_for(server.url("/v1beta"));
  Streamed s = run_stream(adapter, simple_request());
  ASSERT_TRUE(s.result.has_value());
  EXPECT_TRUE(s.deltas.empty());
  EXPECT_EQ(s.result->content, "");
  EXPECT_FALSE(s.result->tool_calls.has_value());
  EXPECT_FALSE(s.result->finish_reason.has_value());
  EXPECT_EQ(s.result->usage, (Usage{0, 0, std::nullopt, std::nullopt}));
}

TEST(GeminiHttp, ReadFailureAfterTwoDeltas) {
  testing::Watchdog watchdog;
  TestServer server([](Connection& c, const RawRequest&) {
    // The connection is cut in the middle of the third event. The two deltas already delivered
    // stay delivered, and the call then fails as a read failure.
    send_events(c, {text_payload("a"), text_payload("b"), "data: {\"candi"}, /*cut=*/true);
  });
  GeminiAdapter adapter = adapter_for(server.url("/v1beta"));
  Streamed s = run_stream(adapter, simple_request());
  ASSERT_FALSE(s.result.has_value());
  EXPECT_TRUE(s.result.error().display().starts_with("provider error: gemini stream read failed: "))
      << s.result.error().display();
  EXPECT_EQ(s.deltas, (std::vector<std::string>{"a", "b"}));
}

TEST(GeminiHttp, ErrorEventFailsTheCallKeepingDeliveredDeltas) {
  testing::Watchdog watchdog;
  TestServer server([](Connection& c, const RawRequest&) {
    // The error event is rendered as "STATUS: message". The payload sent after it produces no
    // delta.
    send_events(c, {text_payload("a"), text_payload("b"),
                    R"(data: {"error":{"code":499,"message":"The operation was cancelled.","status":"CANCELLED"}})"
                    "\n\n",
                    text_payload("after")});
  });
  GeminiAdapter adapter = adapter_for(server.url("/v1beta"));
  Streamed s = run_stream(adapter, simple_request());
  ASSERT_FALSE(s.result.has_value());
  EXPECT_EQ(s.result.error().display(),
            "provider error: gemini stream read failed: CANCELLED: The operation was cancelled.");
  EXPECT_EQ(s.deltas, (std::vector<std::string>{"a", "b"}));
}

TEST(GeminiHttp, FromEnvironment) {
  testing::EnvScope env;
  // clear and set return the scope, so calls chain.
  env.clear("GEMINI_API_KEY").clear("GOOGLE_API_KEY");
  auto missing = gemini_adapter_from_env();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "provider error: GEMINI_API_KEY (or GOOGLE_API_KEY) is not set");

  env.set("GOOGLE_API_KEY", "google");
  EXPECT_EQ(gemini_api_key_from_env(), "google");
  // A valid GEMINI_API_KEY takes precedence over GOOGLE_API_KEY (see the empty-key case below).
  // This invalid one is skipped instead.
  env.set("GEMINI_API_KEY", "\xc3\x28");  // not UTF-8: falls back to GOOGLE_API_KEY
  EXPECT_EQ(gemini_api_key_from_env(), "google");
  env.clear("GOOGLE_API_KEY");
  // With GEMINI_API_KEY invalid and GOOGLE_API_KEY cleared, no key is usable, so building fails.
  EXPECT_FALSE(gemini_adapter_from_env().has_value());

  // An empty GEMINI_API_KEY is taken and sent as it is.
  env.set("GEMINI_API_KEY", "").set("GOOGLE_API_KEY", "google");
  EXPECT_EQ(gemini_api_key_from_env(), "");
  auto built = gemini_adapter_from_env();
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ((*built)->provider(), Provider::Google);
  EXPECT_EQ((*built)->default_model(), "gemini-2.5-flash");
}

}  // namespace
}  // namespace brenvik::gateway
