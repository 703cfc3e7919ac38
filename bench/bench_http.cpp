// The HTTP client and the server-sent-events splitter, measured from C++.
//
//   bench_http post <url> <requests> new     ns per whole POST, a new client each (as one engine call builds)
//   bench_http post <url> <requests> reuse   ns per whole POST, ten in a row on one client per call
//   bench_http sse <total MB> <chunk bytes> <event bytes>
//                                            MB/s of sse_push over the stream, then the largest buffer seen
//   bench_http first <url>                   microseconds from the request until the first payload
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/gateway/sse.hpp"
#include "brenvik/gateway/transport.hpp"
#include "brenvik/http/client.hpp"

using namespace brenvik;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kBody =
    R"({"messages":[{"content":"Say hi.","role":"user"}],"model":"gpt-4o-mini","temperature":0.0})";

const std::string kStreamBody =
    R"({"messages":[{"content":"Say hi.","role":"user"}],"model":"gpt-4o-mini","stream":true})";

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

async::Task<std::size_t> ten_posts(http::Client& client, const std::string& url) {
  std::size_t n = 0;
  for (int i = 0; i < 10; ++i) n += co_await one_post(client, url);
  co_return n;
}

int post(const std::string& url, int requests, bool reuse) {
  std::size_t sink = 0;
  auto start = Clock::now();
  if (reuse) {
    for (int i = 0; i < requests / 10; ++i) {
      http::Client client;
      sink += async::block_on(ten_posts(client, url));
    }
    requests = requests / 10 * 10;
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

int first(const std::string& url) {
  http::Client client;
  Clock::time_point got{};
  auto run = [&]() -> async::Task<void> {
    http::Request req = gateway::transport_json_request(url, {}, kStreamBody);
    auto done = co_await gateway::transport_read_events(client, "bench", std::move(req), [&](std::string_view) {
      if (got == Clock::time_point{}) got = Clock::now();
    });
    if (!done) std::fprintf(stderr, "%s\n", done.error().message.c_str());
  };
  // Warm the pool once, then time a request on the kept connection.
  async::block_on(run());
  got = {};
  auto start = Clock::now();
  async::block_on(run());
  std::printf("%.1f\n", std::chrono::duration<double, std::micro>(got - start).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "post") return post(argv[2], std::atoi(argv[3]), std::string(argv[4]) == "reuse");
  if (argc >= 5 && std::string(argv[1]) == "sse")
    return sse(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10));
  if (argc >= 3 && std::string(argv[1]) == "first") return first(argv[2]);
  std::fprintf(stderr, "usage: see the comment at the top of bench_http.cpp\n");
  return 2;
}
