// The HTTP client, the chat-completions adapter over it and the server-sent-events splitter,
// measured from C++.
//
//   bench_http post <url> <requests> new     ns per whole POST (fixed body, answer read whole),
//                                            a new client each, as one engine call builds one
//   bench_http post <url> <requests> kept    the same on one kept client
//   bench_http chat <url> <requests>         ns per OpenAiCompatibleAdapter::complete on one kept
//                                            adapter: body built and written, POST, answer read
//                                            and mapped to a ChatResponse
//   bench_http sse <total MB> <chunk bytes> <event bytes>
//                                            MB/s of sse_push over the stream, then the largest buffer seen
//   bench_http first <url>                   microseconds from a streamed complete on a kept adapter
//                                            (warm connection) until its first text delta
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/gateway/openai_compatible.hpp"
#include "brenvik/gateway/sse.hpp"
#include "brenvik/http/client.hpp"

using namespace brenvik;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kBody =
    R"({"messages":[{"content":"Say hi.","role":"user"}],"model":"gpt-4o-mini","temperature":0.0})";

async::Task<std::size_t> one_post(http::Client& client, const std::string& url) {
  http::Request req{url, {{"content-type", "application/json"}, {"authorization", "Bearer sk-bench"}}, kBody};
  auto r = co_await client.post(std::move(req));
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message.c_str());
    std::exit(1);
  }
  auto body = co_await r->read_all();
  co_return body ? body->size() : 0;
}

int post(const std::string& url, int requests, bool kept) {
  std::size_t sink = 0;
  auto start = Clock::now();
  if (kept) {
    http::Client client;
    for (int i = 0; i < requests; ++i) sink += async::block_on(one_post(client, url));
  } else {
    for (int i = 0; i < requests; ++i) {
      http::Client client;
      sink += async::block_on(one_post(client, url));
    }
  }
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / requests;
  std::printf("%.0f %zu\n", ns, sink);
  return 0;
}

// The request the peer SDK sends: one user message, temperature 0.
gateway::ChatRequest say_hi() {
  gateway::ChatRequest r;
  r.provider = gateway::Provider::Ollama;
  r.model = "gpt-4o-mini";
  r.temperature = 0.0;
  gateway::ChatMessage user;
  user.role = "user";
  user.content = "Say hi.";
  r.messages.push_back(std::move(user));
  return r;
}

// The local-server constructor is the one that takes a base address; the adapter is the same.
std::unique_ptr<gateway::OpenAiCompatibleAdapter> adapter_at(const std::string& base) {
  return gateway::ollama_adapter_new(std::string("gpt-4o-mini"), base);
}

void check(const gateway::ChatResult& r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message.c_str());
    std::exit(1);
  }
}

int chat(const std::string& base, int requests) {
  auto adapter = adapter_at(base);
  std::size_t sink = 0;
  auto start = Clock::now();
  for (int i = 0; i < requests; ++i) {
    auto r = async::block_on(adapter->complete(say_hi()));
    check(r);
    sink += r->content.size();
  }
  double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / requests;
  std::printf("%.0f %zu\n", ns, sink);
  return 0;
}

int sse(std::size_t total_mb, std::size_t chunk, std::size_t event) {
  std::string one = "data: " + std::string(event > 8 ? event - 8 : 1, 'x') + "\n\n";
  std::string stream;
  stream.reserve(total_mb << 20);
  while (stream.size() < (total_mb << 20)) stream += one;
  gateway::SseBuffer buffer;
  std::size_t payloads = 0, bytes = 0, largest = 0;
  const std::function<void(std::string&&)> count = [&](std::string&& p) {
    ++payloads;
    bytes += p.size();
  };
  auto start = Clock::now();
  for (std::size_t i = 0; i < stream.size(); i += chunk) {
    gateway::sse_push_each(buffer, std::string_view(stream).substr(i, chunk), count);
    if (buffer.size() > largest) largest = buffer.size();
  }
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%.1f %zu %zu %zu\n", static_cast<double>(stream.size()) / (1 << 20) / s, largest, payloads, bytes);
  return 0;
}

int first(const std::string& base) {
  auto adapter = adapter_at(base);
  Clock::time_point got{};
  const gateway::DeltaCallback on_delta = [&](std::string_view) {
    if (got == Clock::time_point{}) got = Clock::now();
  };
  // Warm the pool once, then time a request on the kept connection.
  check(async::block_on(adapter->stream(say_hi(), on_delta)));
  got = {};
  auto start = Clock::now();
  check(async::block_on(adapter->stream(say_hi(), on_delta)));
  std::printf("%.1f\n", std::chrono::duration<double, std::micro>(got - start).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "post") return post(argv[2], std::atoi(argv[3]), std::string(argv[4]) == "kept");
  if (argc >= 4 && std::string(argv[1]) == "chat") return chat(argv[2], std::atoi(argv[3]));
  if (argc >= 5 && std::string(argv[1]) == "sse")
    return sse(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10));
  if (argc >= 3 && std::string(argv[1]) == "first") return first(argv[2]);
  std::fprintf(stderr, "usage: see the comment at the top of bench_http.cpp\n");
  return 2;
}
