// The redaction of credentials in a transport's failure text: transport_redacted against the
// previous in-place algorithm (copied below as the baseline), on the same texts and secrets.
//
//   bench_redaction <algos> <case> <bytes> <rounds> <churn MB>
//
// <algos> is "old", "new" or "old,new"; with both, each round runs the two one after the other,
// in an order that alternates from round to round. Before every timed call the process
// allocates and touches <churn MB> of memory and frees it, as a user's process does other work
// between calls. Prints one line per timed call: "<algo> <seconds> <bytes of the result>".
//
// Cases (the secrets are those of "authorization: Bearer <key>": the header value and the key):
//   key24      a 500 body repeating a 24-byte key, "<key> " to <bytes>
//   letter     the key "a" over <bytes> of "a"
//   nokey      a 500 body of JSON error records to <bytes>, the key nowhere in it
//   nearmiss   the 24-byte key "aaa...ab" over <bytes> of "a" (a worst case for a naive search)
//   runletter  the key "e" over <bytes> of "e": one run of copies
//   run24      the 24-byte key back to back to <bytes>, ending in a cut copy (no space between)
//   small      one realistic 500 body (about 200 bytes) echoing the key once; <bytes> is the
//              number of calls per timed batch, the figure is seconds per call
//   smallmasked  the same body with the key masked, as providers usually answer ("sk-live-****8e6a")
//   smallblank   the "small" body, the key configured with a blank after it ("Bearer <key> ")
//   secrets    the making of the secrets of one request ("authorization: Bearer <key>"), which
//              every call does before it is sent; <bytes> calls per batch, seconds per call,
//              and the result is the secrets' bytes
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/gateway/transport.hpp"

using namespace brenvik;
using Clock = std::chrono::steady_clock;

namespace {

// The previous in-place algorithm (the baseline): every occurrence of each secret, longest
// first, replaced with std::string::replace, searching on after the mark just written.
gateway::GatewayError previous_in_place_redacted(gateway::GatewayError error, const std::vector<std::string>& secrets) {
  static constexpr std::string_view kMark = "[redacted]";
  std::string& m = error.message;
  for (const std::string& secret : secrets) {
    for (std::size_t pos = m.find(secret); pos != std::string::npos; pos = m.find(secret, pos + kMark.size()))
      m.replace(pos, secret.size(), kMark);
  }
  return error;
}

constexpr std::string_view kKey24 = "sk-live-4f9a2c7e1b3d8e6a";
constexpr std::string_view kPrefix = "openai-compatible returned 500 Internal Server Error: ";

std::string repeated_to(std::string_view unit, std::size_t bytes) {
  std::string out(kPrefix);
  out.reserve(kPrefix.size() + bytes + unit.size());
  while (out.size() - kPrefix.size() < bytes) out += unit;
  return out;
}

struct Input {
  std::string text;
  std::vector<std::string> secrets;
};

http::Request request_with(std::string_view key) {
  http::Request request;
  request.headers.push_back(http::Header{"authorization", "Bearer " + std::string(key)});
  return request;
}

Input make_case(std::string_view name, std::size_t bytes) {
  auto secrets_of = [](std::string_view key) { return gateway::transport_secrets(request_with(key)); };
  if (name == "key24") return {repeated_to(std::string(kKey24) + " ", bytes), secrets_of(kKey24)};
  if (name == "letter") return {repeated_to("a", bytes), secrets_of("a")};
  if (name == "nokey") {
    return {repeated_to(R"({"error":{"message":"Incorrect API key provided. You can find your API key at )"
                        R"(https://platform.openai.com/account/api-keys.","type":"invalid_request_error",)"
                        R"("param":null,"code":"invalid_api_key"}})"
                        "\n",
                        bytes),
            secrets_of(kKey24)};
  }
  if (name == "nearmiss") {
    const std::string key = std::string(23, 'a') + "b";
    return {repeated_to("a", bytes), secrets_of(key)};
  }
  if (name == "runletter") return {repeated_to("e", bytes), secrets_of("e")};
  if (name == "run24") {
    Input in{repeated_to(kKey24, bytes), secrets_of(kKey24)};
    in.text += kKey24.substr(0, 11);
    return in;
  }
  if (name == "small" || name == "smallmasked" || name == "smallblank") {
    std::string text(kPrefix);
    text += R"({"error":{"message":"Incorrect API key provided: )";
    text += name == "smallmasked" ? "sk-live-****8e6a" : kKey24;
    text += R"(. You can find your API key at https://platform.openai.com/account/api-keys.","type":"invalid_request_error"}})";
    return {text, secrets_of(name == "smallblank" ? std::string(kKey24) + " " : std::string(kKey24))};
  }
  if (name == "secrets") return {"", {}};
  std::fprintf(stderr, "unknown case %.*s\n", static_cast<int>(name.size()), name.data());
  std::exit(2);
}

// Allocates, touches and frees `mb` MB, as other work of the process between calls.
void churn(std::size_t mb) {
  if (mb == 0) return;
  std::vector<char*> blocks;
  for (std::size_t i = 0; i < mb; ++i) {
    char* b = static_cast<char*>(std::malloc(1 << 20));
    std::memset(b, static_cast<int>(i), 1 << 20);
    blocks.push_back(b);
  }
  for (char* b : blocks) std::free(b);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: bench_redaction <old|new|old,new> <case> <bytes> <rounds> <churn MB>\n");
    return 2;
  }
  const std::string algos = argv[1];
  const std::string name = argv[2];
  const std::size_t bytes = std::strtoull(argv[3], nullptr, 10);
  const int rounds = std::atoi(argv[4]);
  const std::size_t churn_mb = std::strtoull(argv[5], nullptr, 10);
  const bool small = name.starts_with("small") || name == "secrets";
  const Input input = make_case(name, small ? 0 : bytes);
  const std::size_t calls = small ? bytes : 1;

  std::vector<bool> order;  // true: the previous algorithm
  if (algos == "old") order = {true};
  else if (algos == "new") order = {false};
  else order = {true, false};

  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < order.size(); ++k) {
      const bool old = order[r % 2 == 0 ? k : order.size() - 1 - k];
      churn(churn_mb);
      std::size_t size = 0;
      double seconds = 0;
      if (name == "secrets") {
        // The request is made outside the timing, as a transport has it before it sends.
        std::vector<http::Request> requests(calls, request_with(kKey24));
        std::vector<std::vector<std::string>> made(calls);
        const auto start = Clock::now();
        for (std::size_t c = 0; c < calls; ++c) made[c] = gateway::transport_secrets(requests[c]);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        for (const std::string& secret : made[0]) size += secret.size();
      }
      for (std::size_t c = 0; c < calls && name != "secrets"; ++c) {
        gateway::GatewayError error = gateway::GatewayError::provider(input.text);  // the copy is outside the timing
        const auto start = Clock::now();
        gateway::GatewayError out = old ? previous_in_place_redacted(std::move(error), input.secrets)
                                        : gateway::transport_redacted(std::move(error), input.secrets);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        size = out.message.size();
      }
      std::printf("%s %.9f %zu\n", old ? "old" : "new", seconds / static_cast<double>(calls), size);
      std::fflush(stdout);
    }
  }
  return 0;
}
