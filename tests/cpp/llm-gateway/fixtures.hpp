#pragma once
// What the gateway tests share: JSON from text, messages and requests, and, for the adapter
// tests on the loopback server, chunked event-stream answers and streamed calls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/gateway/chat.hpp"
#include "brenvik/gateway/gateway.hpp"
#include "brenvik/json/reader.hpp"
#include "platform/http_test_server.hpp"

namespace brenvik::gateway {

using testing::answer;
using testing::Connection;
using testing::RawRequest;
using testing::TestServer;

// The JSON value of `text`; a test failure (and null) when it does not read.
inline json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// `n` arrays, each the only element of the one around it.
inline std::string nested_arrays(std::size_t n) { return std::string(n, '[') + std::string(n, ']'); }

inline ChatMessage msg(std::string role, std::string content) {
  ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

// A request to `provider`'s `model` with `messages` and nothing else set.
inline ChatRequest chat_request(Provider provider, std::string model, std::vector<ChatMessage> messages) {
  ChatRequest r;
  r.provider = provider;
  r.model = std::move(model);
  r.messages = std::move(messages);
  return r;
}

// A 200 chunked event-stream answer, each piece written and flushed on its own, then the chunked
// end unless `cut`, in which case the connection just closes.
inline void send_events(Connection& c, const std::vector<std::string>& pieces, bool cut = false) {
  c.send("HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: chunked\r\n\r\n");
  for (const std::string& p : pieces) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", p.size());
    c.send(std::string(size) + p + "\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!cut) c.send("0\r\n\r\n");
  c.close();
}

// A streamed call's result and every delta it handed on, in order.
struct Streamed {
  ChatResult result;
  std::vector<std::string> deltas;
};

template <class Adapter>
Streamed run_stream(Adapter& adapter, ChatRequest request) {
  Streamed out;
  DeltaCallback on_delta = [&](std::string_view d) { out.deltas.emplace_back(d); };
  out.result = async::block_on(adapter.stream(std::move(request), on_delta));
  return out;
}

// A test on the loopback server: no proxy variables, and a bounded run time.
class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::clear_proxy_env(env_); }
  testing::Watchdog watchdog_;
  testing::EnvScope env_;
};

}  // namespace brenvik::gateway
