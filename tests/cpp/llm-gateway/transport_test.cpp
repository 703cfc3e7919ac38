#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/gateway/anthropic.hpp"
#include "brenvik/gateway/gemini.hpp"
#include "brenvik/gateway/openai_compatible.hpp"
#include "brenvik/gateway/transport.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"
#include "llm-gateway/fixtures.hpp"
#include "platform/http_test_server.hpp"

namespace brenvik::gateway {
namespace {

class TransportTest : public LoopbackTest {};

std::string sse_answer(std::string_view events) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " + std::to_string(events.size()) +
         "\r\n\r\n" + std::string(events);
}

// Every payload the shared streaming read hands on, or the failure's display text.
struct Events {
  std::vector<std::string> payloads;
  std::string error;
};

Events read_events(std::string url, std::string_view name = "gemini", std::size_t max_event_bytes = kMaxAnswerBytes) {
  http::Client client;
  auto run = [&]() -> async::Task<Events> {
    Events e;
    http::Request req = transport_json_request(std::move(url), {}, "{}");
    const std::vector<std::string> secrets = transport_secrets(req);
    auto done = co_await transport_read_events(client, name, std::move(req), secrets,
                                               [&](std::string_view p) {
                                                 e.payloads.emplace_back(p);
                                                 return true;
                                               },
                                               max_event_bytes);
    if (!done) e.error = done.error().display();
    co_return e;
  };
  return async::block_on(run());
}

TEST_F(TransportTest, EndpointsHeadersAndBodies) {
  TestServer server([](Connection& c, const RawRequest& r) {
    if (r.target.find("stream") != std::string::npos || r.body.find("\"stream\":true") != std::string::npos) {
      c.send(sse_answer("data: {}\n\n"));
    } else if (r.target == "/v1/messages") {
      c.send(answer(200, "OK", "{\"content\":[],\"usage\":{\"input_tokens\":1,\"output_tokens\":2}}"));
    } else {
      c.send(answer(200, "OK", "{}"));
    }
  });
  auto base = "http://127.0.0.1:" + std::to_string(server.port());

  OpenAiCompatibleHttpTransport openai(base + "/v1//", "sk-o");
  OpenAiCompatibleHttpTransport keyless(base + "/v1", "");
  AnthropicHttpTransport anthropic("sk-a", base);
  GeminiHttpTransport gemini("sk-g", base + "/v1beta/");
  auto body = json::parse("{\"b\":1,\"a\":[]}").value();
  auto run = [&]() -> async::Task<void> {
    EXPECT_TRUE((co_await openai.generate(body)).has_value());
    EXPECT_TRUE((co_await keyless.generate(body)).has_value());
    AnthropicRequest areq;
    areq.model = "claude";
    EXPECT_TRUE((co_await anthropic.generate(areq)).has_value());
    AnthropicRequest sreq;
    sreq.model = "claude";
    EXPECT_TRUE((co_await anthropic.stream_generate(sreq, [](std::string_view) {})).has_value());
    EXPECT_TRUE((co_await gemini.generate("gemini-2.5-flash", body)).has_value());
    EXPECT_TRUE((co_await gemini.stream_generate("gemini-2.5-flash", body, [](std::string_view) {})).has_value());
  };
  async::block_on(run());

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs[0].target, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer sk-o");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].body, "{\"a\":[],\"b\":1}");
  EXPECT_EQ(reqs[1].header("authorization"), std::nullopt);
  EXPECT_EQ(reqs[2].target, "/v1/messages");
  EXPECT_EQ(reqs[2].header("x-api-key"), "sk-a");
  EXPECT_EQ(reqs[2].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(reqs[2].body.find("\"stream\""), std::string::npos);
  EXPECT_NE(reqs[3].body.find("\"stream\":true"), std::string::npos);
  EXPECT_EQ(reqs[4].target, "/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_EQ(reqs[4].header("x-goog-api-key"), "sk-g");
  EXPECT_EQ(reqs[5].target, "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");
  for (const auto& r : reqs) EXPECT_EQ(r.head.find("sk-g\r\nx-goog"), std::string::npos);
}

TEST_F(TransportTest, FailureTextsNameTheTransport) {
  TestServer server([](Connection& c, const RawRequest& r) {
    if (r.target == "/v1/messages" && r.body.find("\"stream\":true") != std::string::npos) {
      c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\ndata: {\"a\":1}\n\n\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      c.reset();
    } else if (r.header("x-api-key") == "bad-json") {
      c.send(answer(200, "OK", "not json"));
    } else {
      c.send(answer(404, "Whatever", "nope \xFF"));
    }
  });
  int dead_port = 0;
  ::close(testing::listen_loopback(dead_port));
  auto base = "http://127.0.0.1:" + std::to_string(server.port());
  auto dead = "http://127.0.0.1:" + std::to_string(dead_port);

  AnthropicHttpTransport status("k", base);
  AnthropicHttpTransport decode("bad-json", base);
  AnthropicHttpTransport refused("k", dead);
  AnthropicHttpTransport control("sk-\x01secret", base);
  GeminiHttpTransport gemini_status("k", base);
  OpenAiCompatibleHttpTransport openai_refused(dead, std::nullopt);
  http::ClientOptions refusing;
  refusing.refuse_option = [](int option) { return option == CURLOPT_PROTOCOLS_STR; };
  GeminiHttpTransport unsafe("sk-g", base, std::move(refusing));
  auto run = [&]() -> async::Task<std::vector<std::string>> {
    std::vector<std::string> out;
    AnthropicRequest req;
    auto text = [](const GatewayError& e) { return e.display(); };
    out.push_back(text((co_await status.generate(req)).error()));
    out.push_back(text((co_await decode.generate(req)).error()));
    out.push_back(text((co_await refused.generate(req)).error()));
    out.push_back(text((co_await refused.stream_generate(req, [](std::string_view) {})).error()));
    out.push_back(text((co_await control.generate(req)).error()));
    out.push_back(text((co_await status.stream_generate(req, [](std::string_view) {})).error()));
    out.push_back(text((co_await gemini_status.generate("gemini-x", json::Value::object())).error()));
    out.push_back(text((co_await openai_refused.generate(json::Value::object())).error()));
    out.push_back(text((co_await unsafe.stream_generate("gemini-x", json::Value::object(), [](std::string_view) {})).error()));
    co_return out;
  };
  auto got = async::block_on(run());
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0], "provider error: anthropic returned 404 Not Found: nope \xEF\xBF\xBD");
  EXPECT_TRUE(got[1].starts_with("provider error: anthropic response decode failed: error decoding response body: "))
      << got[1];
  EXPECT_TRUE(got[2].starts_with("provider error: anthropic request failed: error sending request: ")) << got[2];
  EXPECT_TRUE(got[3].starts_with("provider error: anthropic stream request failed: error sending request: ")) << got[3];
  EXPECT_EQ(got[4], "provider error: anthropic request failed: error building request: invalid value for header `x-api-key`");
  EXPECT_TRUE(got[5].starts_with("provider error: anthropic stream read failed: error reading response body: ")) << got[5];
  EXPECT_EQ(got[6], "provider error: gemini returned 404 Not Found: nope \xEF\xBF\xBD");
  EXPECT_TRUE(got[7].starts_with("provider error: openai-compatible request failed: ")) << got[7];
  // A transport whose protocol restriction is refused never sends.
  EXPECT_EQ(got[8],
            "provider error: gemini stream request failed: error building request: the HTTP library refused the "
            "protocol restriction: An unknown option was passed in to libcurl");
}

// The streamed read of odd but valid bodies: what arrives is handed on whole and in order.
TEST_F(TransportTest, StreamedBodiesOfEveryShape) {
  const std::string big(6 << 20, 'x');
  TestServer server([&](Connection& c, const RawRequest& r) {
    if (r.target == "/trickle") {
      std::string a = sse_answer("data: caf\xC3\xA9\r\n\r\ndata: two\n\n");
      for (char ch : a) c.send(std::string_view(&ch, 1));
    } else if (r.target == "/invalid") {
      c.send(sse_answer("data: a\xFF" "b\n\ndata: cut \xE2\x82"));
    } else if (r.target == "/partial") {
      c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\ndata: one\n\ndata: last");
      c.close();
    } else if (r.target == "/big") {
      c.send(sse_answer("data: " + big + "\n\n"));
    } else {
      c.send(sse_answer("{\"not\":\"events\"}"));
    }
  });
  struct Case {
    const char* path;
    std::vector<std::string> want;
  } cases[] = {
      {"/trickle", {"caf\xC3\xA9", "two"}},
      {"/invalid", {"a\xEF\xBF\xBD" "b", "cut \xEF\xBF\xBD"}},
      {"/partial", {"one", "last"}},
      {"/plain", {}},
  };
  for (const auto& c : cases) {
    auto e = read_events(server.url(c.path));
    EXPECT_EQ(e.error, "") << c.path;
    EXPECT_EQ(e.payloads, c.want) << c.path;
  }
  auto e = read_events(server.url("/big"));
  ASSERT_EQ(e.payloads.size(), 1u);
  EXPECT_EQ(e.payloads[0].size(), big.size());
}

// The bound is per answer: a whole body of exactly the bound reads, one byte more fails, and so
// does an error body above it (it counts as unreadable). In a stream the bound is per event: an
// event may fill the bound up to its closing line feed, however it is cut into chunks, and any
// number of events may pass.
TEST_F(TransportTest, AnswerBoundIsASetting) {
  constexpr std::size_t kMax = 1000;
  const std::string fits = "\"" + std::string(kMax - 2, 'x') + "\"";
  auto event = [](std::size_t size) { return "data: " + std::string(size - 8, 'x') + "\n\n"; };
  TestServer server([&](Connection& c, const RawRequest& r) {
    if (r.target == "/v1/chat/completions") {
      c.send(answer(200, "OK", fits));
    } else if (r.target == "/over/chat/completions") {
      c.send(answer(200, "OK", fits + " "));
    } else if (r.target == "/error/chat/completions") {
      c.send(answer(500, "Internal Server Error", fits + " "));
    } else if (r.target == "/many") {
      std::string all;
      for (int i = 0; i < 50; ++i) all += event(kMax + 1);
      c.send(sse_answer(all));
    } else if (r.target == "/edge") {
      send_events(c, {event(kMax).substr(0, 500), event(kMax).substr(500) + event(kMax + 1)});
    } else if (r.target == "/long") {
      send_events(c, {event(kMax + 2).substr(0, 600), event(kMax + 2).substr(600)});
    } else if (r.target == "/tail") {
      c.send(sse_answer("data: one\n\n" + std::string(kMax + 1, 'x')));
    }
  });
  auto whole = [&](std::string_view path) {
    OpenAiCompatibleHttpTransport t(server.url(path), std::nullopt, {}, kMax);
    auto r = async::block_on(t.generate(json::Value::object()));
    return r ? std::string("read") : r.error().display();
  };
  EXPECT_EQ(whole("/v1"), "read");
  EXPECT_EQ(whole("/over"),
            "provider error: openai-compatible response decode failed: error reading response body: the body exceeds "
            "1000 bytes");
  EXPECT_EQ(whole("/error"), "provider error: openai-compatible returned 500 Internal Server Error: ");

  EXPECT_EQ(read_events(server.url("/many"), "gemini", kMax).payloads.size(), 50u);
  auto edge = read_events(server.url("/edge"), "gemini", kMax);
  EXPECT_EQ(edge.error, "");
  EXPECT_EQ(edge.payloads.size(), 2u);
  for (const char* path : {"/long", "/tail"}) {
    auto e = read_events(server.url(path), "gemini", kMax);
    EXPECT_EQ(e.error, "provider error: gemini stream read failed: an event exceeds 1000 bytes") << path;
  }
}

// What one answer may make the transport hold is bounded by default: a whole body above 64 MiB,
// or one event above 64 MiB, fails before more of it is buffered.
TEST_F(TransportTest, AnswersAboveTheDefaultBoundFail) {
  const std::size_t over = (std::size_t{64} << 20) + 1;
  TestServer server([&](Connection& c, const RawRequest& r) {
    if (r.body.find("\"stream\":true") != std::string::npos) {
      c.send(sse_answer("data: " + std::string(over, 'x') + "\n\n"));
    } else {
      c.send(answer(200, "OK", "\"" + std::string(over - 2, 'x') + "\""));
    }
  });
  OpenAiCompatibleHttpTransport openai(server.url("/v1"), std::nullopt);
  auto run = [&]() -> async::Task<std::vector<std::string>> {
    std::vector<std::string> out;
    auto whole = co_await openai.generate(json::Value::object());
    out.push_back(whole ? "read" : whole.error().display());
    auto streamed = co_await openai.stream_generate(parse(R"({"stream":true})"), [](std::string_view) {});
    out.push_back(streamed ? "read" : streamed.error().display());
    co_return out;
  };
  EXPECT_EQ(async::block_on(run()),
            (std::vector<std::string>{
                "provider error: openai-compatible response decode failed: error reading response body: the body "
                "exceeds 64 MiB",
                "provider error: openai-compatible stream read failed: an event exceeds 64 MiB"}));
}

// One transport of each family aimed at `base`, with key `key` and answer bound `max`; `streamed`
// makes each call a streamed one. Yields each call's failure text, or "read".
std::vector<std::string> call_each_family(const std::string& base, const std::string& key, std::size_t max,
                                          bool streamed) {
  OpenAiCompatibleHttpTransport openai(base + "/v1", key, {}, max);
  AnthropicHttpTransport anthropic(key, base, {}, max);
  GeminiHttpTransport gemini(key, base + "/v1beta", {}, max);
  auto run = [&]() -> async::Task<std::vector<std::string>> {
    std::vector<std::string> out;
    auto text = [](const auto& r) { return r ? std::string("read") : r.error().display(); };
    auto ignore = [](std::string_view) {};
    AnthropicRequest request;  // named: a braced temporary inside co_await is miscompiled
    if (streamed) {
      out.push_back(text(co_await openai.stream_generate(json::Value::object(), ignore)));
      out.push_back(text(co_await anthropic.stream_generate(request, ignore)));
      out.push_back(text(co_await gemini.stream_generate("gemini-x", json::Value::object(), ignore)));
    } else {
      out.push_back(text(co_await openai.generate(json::Value::object())));
      out.push_back(text(co_await anthropic.generate(request)));
      out.push_back(text(co_await gemini.generate("gemini-x", json::Value::object())));
    }
    co_return out;
  };
  return async::block_on(run());
}

// `n` events of each family, each carrying `size` bytes of text (for openai-compatible, half of
// them as tool-call arguments).
std::string family_events(std::string_view target, int n, std::size_t size) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    const std::string piece(size, 'x');
    if (target == "/v1/chat/completions") {
      out += i % 2 == 0 ? R"(data: {"choices":[{"delta":{"content":")" + piece + "\"}}]}\n\n"
                        : R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"arguments":")" +
                              piece + "\"}}]}}]}\n\n";
    } else if (target == "/v1/messages") {
      out += R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + piece +
             "\"}}\n\n";
    } else {
      out += R"(data: {"candidates":[{"content":{"parts":[{"text":")" + piece + "\"}]}}]}\n\n";
    }
  }
  return out;
}

// What a stream accumulates is bounded by the same setting as a whole answer, however many
// events it takes; each event here stays well under the event bound.
TEST_F(TransportTest, StreamedAnswerBoundIsTheAnswerBound) {
  std::atomic<int> events{2};
  TestServer server([&](Connection& c, const RawRequest& r) {
    c.send(sse_answer(family_events(r.target.substr(0, r.target.find(':')), events, 400)));
  });
  auto base = "http://127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(call_each_family(base, "k", 1000, true), (std::vector<std::string>{"read", "read", "read"}));
  events = 3;
  EXPECT_EQ(call_each_family(base, "k", 1000, true),
            (std::vector<std::string>{
                "provider error: openai-compatible stream read failed: the answer exceeds 1000 bytes",
                "provider error: anthropic stream read failed: the answer exceeds 1000 bytes",
                "provider error: gemini stream read failed: the answer exceeds 1000 bytes"}));
}

// `text` with every "{k}" replaced by `key`, every "{c}" by `cut` and every "{b}" by `bearer`.
std::string with_key(std::string_view text, std::string_view key, std::string_view cut = "",
                     std::string_view bearer = "") {
  std::string out;
  for (std::size_t at = 0;;) {
    std::size_t k = at;
    while ((k = text.find('{', k)) != std::string_view::npos && !(k + 2 < text.size() && text[k + 2] == '}' &&
                                                                  std::string_view("kcb").find(text[k + 1]) != std::string_view::npos))
      ++k;
    out += text.substr(at, k == std::string_view::npos ? std::string_view::npos : k - at);
    if (k == std::string_view::npos) return out;
    out += text[k + 1] == 'k' ? key : text[k + 1] == 'c' ? cut : bearer;
    at = k + 3;
  }
}

// The secrets of "authorization: Bearer <key>": the header value and the key alone.
std::vector<std::string> bearer_secrets(std::string_view key) {
  http::Request request;
  request.headers.push_back(http::Header{"authorization", "Bearer " + std::string(key)});
  return transport_secrets(request);
}

std::string redacted(std::string text, const std::vector<std::string>& secrets) {
  return transport_redacted(GatewayError::provider(std::move(text)), secrets).message;
}

// Dummy keys (one and two bytes) and real-looking ones: OpenAI, Gemini, Anthropic and project
// keys of 24, 39, 49 and 55 bytes.
constexpr std::string_view kShortKeys[] = {"a", "e1"};
constexpr std::string_view kLongKeys[] = {
    "sk-live-4f9a2c7e1b3d8e6a", "AIzaSyD3x9Kq2mVb7LpR4tWn8cJf6hGz1sE5uYo",
    "sk-ant-api03-Qm7Xc2Lr9Vt4Hs8Bn1Kd6Fw3Jp5Zy0Ga2Uex", "sk-proj-T8vR2mK5xQ9wL3nB7cF1hJ4sD6gY0zA2pE5uN8tW3kM7rV1"};

// How servers and proxies echo a key back. "{k}" stands for the key and "{c}" for a cut copy of
// it (its first half; "xyz" for a dummy key); in a wanted text "{b}" stands for "Bearer " where
// only the key is a secret (the header value is one too for openai-compatible). A real key goes
// wherever it stands; a dummy key only where it stands as a whole token, so words stay whole.
struct Echo {
  int status;
  std::string_view shape, long_want, short_want;
};
constexpr Echo kEchoes[] = {
    {401,
     R"({"error":{"message":"Incorrect API key provided: {k}. Find your key at https://example.test/keys","type":"invalid_request_error"}})",
     R"({"error":{"message":"Incorrect API key provided: [redacted]. Find your key at https://example.test/keys","type":"invalid_request_error"}})",
     R"({"error":{"message":"Incorrect API key provided: [redacted]. Find your key at https://example.test/keys","type":"invalid_request_error"}})"},
    {401, "authorization: Bearer {k}\r\nx-api-key: {k}\r\nx-goog-api-key: {k}",
     "authorization: {b}[redacted]\r\nx-api-key: [redacted]\r\nx-goog-api-key: [redacted]",
     "authorization: {b}[redacted]\r\nx-api-key: [redacted]\r\nx-goog-api-key: [redacted]"},
    {500, "upstream GET /v1beta/models/gemini-x:generateContent?key={k}&alt=sse failed",
     "upstream GET /v1beta/models/gemini-x:generateContent?key=[redacted]&alt=sse failed",
     "upstream GET /v1beta/models/gemini-x:generateContent?key=[redacted]&alt=sse failed"},
    // A proxy's percent-encoded echo.
    {500, "rejected: authorization=Bearer%20{k}&key=%22{k}%22",
     "rejected: authorization=Bearer%20[redacted]&key=%22[redacted]%22",
     "rejected: authorization=Bearer%20{k}&key=%22{k}%22"},
    // A web server's escaped log line.
    {500, R"(x-api-key: \x22{k}\x22 "POST /v1/messages HTTP/1.1" 401)",
     R"(x-api-key: \x22[redacted]\x22 "POST /v1/messages HTTP/1.1" 401)",
     R"(x-api-key: \x22{k}\x22 "POST /v1/messages HTTP/1.1" 401)"},
    // Glued to a status or a word.
    {401, "HTTP 401{k} Unauthorized; token{k}x", "HTTP 401[redacted] Unauthorized; token[redacted]x",
     "HTTP 401{k} Unauthorized; token{k}x"},
    // Copies back to back: one mark for the run, also when a cut copy ends it.
    {401, "keys: {k}{k}{k}{c}; again {k}{k}.", "keys: [redacted]{c}; again [redacted].",
     "keys: {k}{k}{k}{c}; again [redacted]."},
};

// What a server reads out of a credential header and may echo: the value with the blanks
// around it dropped (space and tab, as HTTP reads a header; a no-break space is no blank to it),
// and a scheme word "Bearer" in front dropped with the blanks after it, as often as it stands.
std::string what_a_server_reads(std::string_view value) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto trim = [&](std::string_view v) {
    while (!v.empty() && blank(v.front())) v.remove_prefix(1);
    while (!v.empty() && blank(v.back())) v.remove_suffix(1);
    return v;
  };
  value = trim(value);
  while (value.size() > 6 && value.starts_with("Bearer") && blank(value[6])) value = trim(value.substr(6));
  return std::string(value);
}

// A server that answers every call with `body(key)`, the key being what it read out of the
// call's credential header: as the body of a `status` answer, or, for a streamed anthropic or
// gemini call, as the message of an in-band error event.
class EchoServer {
 public:
  using Body = std::function<std::string(const std::string& key)>;

  EchoServer()
      : server_([this](Connection& c, const RawRequest& r) {
          std::string key;
          for (const char* name : {"authorization", "x-api-key", "x-goog-api-key"})
            if (auto v = r.header(name)) key = what_a_server_reads(*v);
          const std::string body = (*body_.load())(key);
          std::string message;  // the body as a JSON string
          json::write_string_to(message, body);
          const bool stream =
              r.target.find("stream") != std::string::npos || r.body.find("\"stream\":true") != std::string::npos;
          if (stream && r.target == "/v1/messages") {
            c.send(sse_answer(R"(data: {"type":"error","error":{"type":"authentication_error","message":)" + message +
                              "}}\n\n"));
          } else if (stream && r.target.starts_with("/v1beta")) {
            c.send(sse_answer(R"(data: {"error":{"status":"UNAUTHENTICATED","message":)" + message + "}}\n\n"));
          } else {
            const int status = status_.load();
            c.send(answer(status, status == 401 ? "Unauthorized" : "Internal Server Error", body));
          }
        }) {}

  // Set before a call; `body` is borrowed until the next answer.
  void answer_with(int status, const Body& body) {
    status_.store(status);
    body_.store(&body);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<RawRequest> requests() { return server_.requests(); }

 private:
  std::atomic<int> status_ = 401;
  std::atomic<const Body*> body_ = nullptr;
  TestServer server_;
};

// The failure texts of call_each_family for an echo of `status`: the body the openai-compatible
// call ends with, and the one of the two families that send the key alone.
std::vector<std::string> echo_failures(int status, const std::string& tail, const std::string& key_alone,
                                       bool streamed) {
  const std::string returned = status == 401 ? " returned 401 Unauthorized: " : " returned 500 Internal Server Error: ";
  return {"provider error: openai-compatible" + returned + tail,
          streamed ? "provider error: anthropic stream read failed: authentication_error: " + key_alone
                   : "provider error: anthropic" + returned + key_alone,
          streamed ? "provider error: gemini stream read failed: UNAUTHENTICATED: " + key_alone
                   : "provider error: gemini" + returned + key_alone};
}

// A key the server reflects, in a status page or an in-band error event, never reaches the
// failure text through any family, whole or streamed: neither the header value nor the key.
TEST_F(TransportTest, ReflectedKeysAreRedacted) {
  EchoServer server;
  std::vector<std::string_view> keys(std::begin(kShortKeys), std::end(kShortKeys));
  keys.insert(keys.end(), std::begin(kLongKeys), std::end(kLongKeys));
  for (const Echo& e : kEchoes) {
    const EchoServer::Body body = [&](const std::string& key) {
      return with_key(e.shape, key, key.size() >= 8 ? key.substr(0, key.size() / 2) : "xyz");
    };
    server.answer_with(e.status, body);
    for (std::string_view key : keys) {
      const bool real = key.size() >= 8;
      const std::string cut = real ? std::string(key.substr(0, key.size() / 2)) : "xyz";
      const std::string_view want_shape = real ? e.long_want : e.short_want;
      const std::string tail = with_key(want_shape, key, cut), key_alone = with_key(want_shape, key, cut, "Bearer ");
      for (const bool streamed : {false, true}) {
        const std::vector<std::string> got = call_each_family(server.base(), std::string(key), kMaxAnswerBytes, streamed);
        EXPECT_EQ(got, echo_failures(e.status, tail, key_alone, streamed))
            << "key " << key << (streamed ? ", streamed: " : ": ") << e.shape;
        for (const std::string& text : got) {
          if (real) {
            EXPECT_EQ(text.find(key), std::string::npos) << text;
          }
        }
      }
    }
  }
}

// `text` as a JSON string's content written in ASCII, as most servers write it ("\u00a0"); it reads
// one- and two-byte UTF-8 sequences, all that the keys here hold.
std::string json_ascii(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned c = static_cast<unsigned char>(text[i]);
    if (c >= 0xC0 && c < 0xE0 && i + 1 < text.size()) c = (c & 0x1F) << 6 | (static_cast<unsigned char>(text[++i]) & 0x3F);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// `text` percent-encoded, as a proxy writes a query: all but the unreserved bytes as "%XX".
std::string percent_encoded(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || std::strchr("-._~", c) != nullptr) {
      out += ch;
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

// The first 8 bytes of `key` found in `text`, or "" where no 8 bytes of it are left.
std::string left_of(std::string_view key, std::string_view text) {
  for (std::size_t at = 0; at + 8 <= key.size(); ++at)
    if (text.find(key.substr(at, 8)) != std::string_view::npos) return std::string(key.substr(at, 8));
  return "";
}

// A key configured with blanks around it, a no-break space after it, a blank inside it or the
// scheme word in front of it is sent as configured, and a server echoes what it reads out of the
// header: the failure text keeps no run of 8 bytes or more of the key, in any echo shape, through
// any family, whole or streamed.
TEST_F(TransportTest, KeysAreRedactedAsTheServerReadsThem) {
  enum Encoding { kRaw, kJson, kPercent };
  struct Shape {
    std::string_view text;  // "{k}": the key as the server read it, written in `encoding`
    Encoding encoding;
  } shapes[] = {
      {R"({"error":{"message":"Incorrect API key provided: {k}.","type":"invalid_request_error"}})", kJson},
      {"x-api-key: {k}\r\nx-goog-api-key: {k}", kRaw},
      {"HTTP 401{k} Unauthorized", kRaw},
      {"rejected: key=%22{k}%22&authorization=Bearer%20{k}", kPercent},
  };
  const std::string key(kLongKeys[3]), head = key.substr(0, 27), rest = key.substr(27);
  struct Form {
    std::string_view name;
    std::string configured;
    std::string_view want[3];  // what the echo becomes in each encoding
  } forms[] = {
      {"a trailing space", key + " ", {"[redacted]", "[redacted]", "[redacted]"}},
      {"a trailing tab", key + "\t", {"[redacted]", "[redacted]", "[redacted]"}},
      {"a trailing no-break space", key + "\u00a0", {"[redacted]", R"([redacted]\u00a0)", "[redacted]%C2%A0"}},
      {"a leading blank", " " + key, {"[redacted]", "[redacted]", "[redacted]"}},
      {"the scheme word", "Bearer " + key, {"[redacted]", "[redacted]", "[redacted]"}},
      {"a blank inside", head + " " + rest, {"[redacted]", "[redacted]", "[redacted]%20[redacted]"}},
  };
  EchoServer server;
  for (const Form& f : forms) {
    for (const Shape& s : shapes) {
      const EchoServer::Body body = [&](const std::string& read) {
        return with_key(s.text, s.encoding == kJson ? json_ascii(read) : s.encoding == kPercent ? percent_encoded(read) : read);
      };
      server.answer_with(401, body);
      const std::string want = with_key(s.text, f.want[s.encoding]);
      for (const bool streamed : {false, true}) {
        const std::vector<std::string> got = call_each_family(server.base(), f.configured, kMaxAnswerBytes, streamed);
        EXPECT_EQ(got, echo_failures(401, want, want, streamed)) << f.name << (streamed ? ", streamed: " : ": ") << s.text;
        for (const std::string& text : got) EXPECT_EQ(left_of(key, text), "") << f.name << ": " << text;
      }
    }
    // What goes out is the key as configured.
    const std::vector<RawRequest> sent = server.requests();
    ASSERT_GE(sent.size(), 3u);
    const std::string lines[] = {"\r\nauthorization: Bearer " + f.configured + "\r\n", "\r\nx-api-key: " + f.configured + "\r\n",
                                 "\r\nx-goog-api-key: " + f.configured + "\r\n"};
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_NE(sent[sent.size() - 3 + i].head.find(lines[i]), std::string::npos) << f.name << ": " << sent[sent.size() - 3 + i].head;
  }
  // A dummy key with a blank after it is the dummy key: its echo goes, and words stay whole.
  const EchoServer::Body header_echo = [](const std::string& read) { return with_key("x-api-key: {k}", read); };
  server.answer_with(401, header_echo);
  for (const bool streamed : {false, true})
    EXPECT_EQ(call_each_family(server.base(), "a ", kMaxAnswerBytes, streamed),
              echo_failures(401, "x-api-key: [redacted]", "x-api-key: [redacted]", streamed));
}

// The rule on its own, for keys each side of the 8-byte line: a dummy key is replaced only as
// a whole token (nothing but a JSON escape may glue a letter or digit to it), a real key
// wherever it stands; a run of copies, back to back or overlapping, becomes one mark.
TEST(TransportRedaction, TokensAndRuns) {
  struct Case {
    std::string_view text, short_want, long_want;  // "{k}" stands for the key
  } cases[] = {
      {"openai-compatible returned 401 Unauthorized: line1 of the x-api-key header, see e10",
       "openai-compatible returned 401 Unauthorized: line1 of the x-api-key header, see e10",
       "openai-compatible returned 401 Unauthorized: line1 of the x-api-key header, see e10"},
      {"{k}", "[redacted]", "[redacted]"},
      {"Incorrect API key provided: {k}. Try again", "Incorrect API key provided: [redacted]. Try again",
       "Incorrect API key provided: [redacted]. Try again"},
      {R"({"error":{"message":"bad key \"{k}\"","key":"{k}"}})",
       R"({"error":{"message":"bad key \"[redacted]\"","key":"[redacted]"}})",
       R"({"error":{"message":"bad key \"[redacted]\"","key":"[redacted]"}})"},
      {"authorization: Bearer {k}\r\nx-api-key: {k}\r\n", "authorization: [redacted]\r\nx-api-key: [redacted]\r\n",
       "authorization: [redacted]\r\nx-api-key: [redacted]\r\n"},
      {R"("\n{k}\t{k}\u0020{k}\n")", R"("\n[redacted]\t[redacted]\u0020[redacted]\n")",
       R"("\n[redacted]\t[redacted]\u0020[redacted]\n")"},
      {"{k}{k} and {k}Bearer {k}", "[redacted] and [redacted]", "[redacted] and [redacted]"},
      {"x{k} {k}x 0{k}0 {k}{k}z", "x{k} {k}x 0{k}0 {k}{k}z", "x[redacted] [redacted]x 0[redacted]0 [redacted]z"},
  };
  const std::string_view keys[] = {"a", "-", "e1", "1234567", "12345678", "sk-live-4f9a2c7e1b3d8e6a"};
  for (std::string_view key : keys) {
    const std::vector<std::string> secrets = bearer_secrets(key);
    ASSERT_EQ(secrets, (std::vector<std::string>{"Bearer " + std::string(key), std::string(key)}));
    for (const Case& c : cases) {
      EXPECT_EQ(redacted(with_key(c.text, key), secrets), with_key(key.size() >= 8 ? c.long_want : c.short_want, key))
          << "key " << key << ": " << c.text;
    }
    // The key again and again, to 16 MiB: each occurrence becomes a mark, in one pass.
    const std::string unit = std::string(key) + " ";
    std::string big = "returned 500 Internal Server Error: ";
    std::string want = big;
    for (std::size_t n = (std::size_t{16} << 20) / unit.size(); n > 0; --n) {
      big += unit;
      want += "[redacted] ";
    }
    const std::string got = redacted(std::move(big), secrets);
    EXPECT_TRUE(got == want) << "key " << key << ": " << got.size() << " bytes, " << want.size() << " wanted";
  }
}

TEST(TransportRedaction, OverlapsMarksAndMixedKeys) {
  struct Case {
    std::vector<std::string> secrets;
    std::string_view text, want;
  } cases[] = {
      {bearer_secrets("abababab"), "x abababababab y zabababababab9", "x [redacted] y z[redacted]9"},
      {bearer_secrets("aa"), " aaa baaa aaab", " [redacted] baaa aaab"},
      // A mark written is never searched again, though it holds the key.
      {bearer_secrets("redacted"), "a redacted b redactedredacted", "a [redacted] b [redacted]"},
      // "Bearer a" is as short a secret as its key, whichever blank follows the scheme word.
      {bearer_secrets("a"), "Bearer abc, Bearer a.", "Bearer abc, [redacted]."},
      {{"Bearer\ta", "a"}, "Bearer\tabc, Bearer\ta.", "Bearer\tabc, [redacted]."},
      // A dummy key and a real one from two headers: each keeps its own rule.
      {{"sk-live-4f9a2c7e1b3d8e6a", "Bearer a", "a"},
       "a sk-live-4f9a2c7e1b3d8e6a sk-live-4f9a2c7e1b3d8e6aa asklive asb-live-4f9a2c7e1b3d8e6a",
       "[redacted] [redacted] [redacted]a asklive asb-live-4f9a2c7e1b3d8e6a"},
  };
  for (const Case& c : cases) EXPECT_EQ(redacted(std::string(c.text), c.secrets), c.want) << c.text;
}

// A 16 MiB run gives one mark and never a text longer than the body: a one-letter key over a
// run of itself, and a real key back to back, ending in a cut copy.
TEST(TransportRedaction, LongRunsAreOneMark) {
  const std::string head = "returned 500 Internal Server Error: ";
  const std::size_t size = std::size_t{16} << 20;
  {
    const std::string got = redacted(head + std::string(size, 'e'), bearer_secrets("e"));
    EXPECT_TRUE(got == head + "[redacted]") << got.size() << " bytes";
  }
  const std::string key(kLongKeys[0]);
  std::string body = head;
  while (body.size() < size) body += key;
  const std::string cut = key.substr(0, 11);
  body += cut;
  const std::string got = redacted(body, bearer_secrets(key));
  EXPECT_TRUE(got == head + "[redacted]" + cut) << got.size() << " bytes of " << body.size();
}

// The secrets of a credential header are what a server can read out of it: the value without
// the blanks around it, the token after the scheme word, and every run of 8 or more visible
// ASCII bytes; each once, longest first.
TEST(TransportRedaction, SecretsAreWhatAServerReads) {
  const std::string key = "sk-live-4f9a2c7e1b3d8e6a";
  struct Case {
    std::string name, value;
    std::vector<std::string> want;
  } cases[] = {
      {"authorization", "Bearer " + key + " ", {"Bearer " + key, key}},
      {"x-api-key", "\t" + key + "\u00a0", {key + "\u00a0", key}},
      {"authorization", "Bearer Bearer " + key, {"Bearer Bearer " + key, "Bearer " + key, key}},
      {"x-goog-api-key", "sk-live-4f9a 2c7e1b3d8e6a", {"sk-live-4f9a 2c7e1b3d8e6a", "2c7e1b3d8e6a", "sk-live-4f9a"}},
      {"x-api-key", "sk-live-4f9a\u00e92c7e1b3d8e6a~!\x7f", {"sk-live-4f9a\u00e92c7e1b3d8e6a~!\x7f", "2c7e1b3d8e6a~!", "sk-live-4f9a"}},
      {"X-Api-Key", "a ", {"a"}},
      {"authorization", " Bearer\ta\t", {"Bearer\ta", "a"}},
      {"x-api-key", " \t ", {}},
      {"content-type", "application/json-with-long-runs", {}},
  };
  for (const Case& c : cases) {
    http::Request request;
    request.headers.push_back(http::Header{c.name, c.value});
    EXPECT_EQ(transport_secrets(request), c.want) << c.name << ": " << c.value;
  }
}

// Secrets that are empty, or absent from the text, leave it as it was.
TEST(TransportRedaction, NothingToReplace) {
  const std::string text = "provider error: gemini returned 403 Forbidden: {\"error\":\"denied\"}";
  EXPECT_EQ(transport_redacted(GatewayError::provider(text), {}).message, text);
  EXPECT_EQ(transport_redacted(GatewayError::provider(text), {"", "sk-none"}).message, text);
  EXPECT_EQ(transport_redacted(GatewayError::provider(""), {"k"}).message, "");
}

}  // namespace
}  // namespace brenvik::gateway
