// The redaction of credentials in a failure text, against a plain reference on a small
// alphabet (so that secrets and the text meet often): every occurrence of each secret is marked
// on a byte map, a secret whose credential (what follows its last space or control byte) is 8
// bytes or more wherever it stands, a shorter one where its run of touching occurrences has no
// letter or digit before it (but for a JSON escape) or after it; each stretch of marked bytes
// becomes one "[redacted]". The input picks up to four secrets of up to 12 bytes (sizes from
// the end, bytes from the front) and the rest is the text. Where it picks none, it gives a
// credential header value of up to 24 bytes instead, with blanks and bytes around the visible
// ones among its letters: its secrets are the engine's own, and no run of 8 or more visible bytes of
// the value may be left in the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/gateway/transport.hpp"
#include "fuzz_support.hpp"

namespace {

constexpr std::string_view kAlphabet = "ab0un\\ -";
// The header mode adds the edges of what a key is made of: "!" and "~" are, DEL and 0xA0 are not.
constexpr std::string_view kHeaderAlphabet = "ab0u\\ \t-!~\x7f\xa0";

std::string mapped(std::string bytes, std::string_view alphabet = kAlphabet) {
  for (char& c : bytes) c = alphabet[static_cast<unsigned char>(c) % alphabet.size()];
  return bytes;
}

bool visible(char c) { return c > ' ' && c < '\x7f'; }

bool word(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool escape_ends_at(std::string_view t, std::size_t i) {
  if (i >= 2 && t[i - 2] == '\\' && std::string_view("bfnrt").find(t[i - 1]) != std::string_view::npos) return true;
  return i >= 6 && t[i - 6] == '\\' && t[i - 5] == 'u' && hex(t[i - 4]) && hex(t[i - 3]) && hex(t[i - 2]) && hex(t[i - 1]);
}

std::string reference(std::string_view text, const std::vector<std::string>& secrets) {
  const std::size_t n = text.size();
  std::vector<char> marked(n, 0), short_runs(n, 0);
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    std::size_t credential = 0;  // what follows the last space or control byte
    for (const char c : s) credential = static_cast<unsigned char>(c) <= ' ' ? 0 : credential + 1;
    const bool real = credential >= 8;
    for (std::size_t at = text.find(s); at != std::string_view::npos; at = text.find(s, at + 1))
      for (std::size_t i = at; i < at + s.size(); ++i) (real ? marked : short_runs)[i] = 1;
  }
  for (std::size_t i = 0; i < n;) {
    if (!short_runs[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && short_runs[j]) ++j;
    if ((i == 0 || !word(text[i - 1]) || escape_ends_at(text, i)) && (j == n || !word(text[j])))
      for (std::size_t k = i; k < j; ++k) marked[k] = 1;
    i = j;
  }
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (!marked[i]) out += text[i];
    else if (i == 0 || !marked[i - 1]) out += "[redacted]";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  FuzzedDataProvider input(data, size);
  std::vector<std::string> secrets(input.ConsumeIntegralInRange<std::size_t>(0, 4));
  for (std::string& s : secrets) s = mapped(input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 12)));
  std::string value;
  if (secrets.empty()) {
    value = mapped(input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 24)), kHeaderAlphabet);
    http::Request request;
    request.headers.push_back(http::Header{"authorization", value});
    secrets = gateway::transport_secrets(request);
  }
  const std::string text = mapped(input.ConsumeRemainingBytesAsString(), value.empty() ? kAlphabet : kHeaderAlphabet);
  const std::string got = gateway::transport_redacted(gateway::GatewayError::provider(text), secrets).message;
  fuzz::check(got == reference(text, secrets));
  for (std::size_t at = 0; at < value.size();) {
    std::size_t end = at;
    while (end < value.size() && visible(value[end])) ++end;
    if (end - at >= 8) fuzz::check(got.find(value.substr(at, end - at)) == std::string::npos);
    at = end + 1;
  }
  return 0;
}
