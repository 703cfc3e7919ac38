// The redaction of credentials in a failure text, against a plain reference on a small
// alphabet (so that secrets and the text meet often): every occurrence of each secret is marked
// on a byte map, a secret whose credential (what follows its last space) is 8 bytes or more
// wherever it stands, a shorter one where its run of touching occurrences has no letter or
// digit before it (but for a JSON escape) or after it; each stretch of marked bytes becomes one
// "[redacted]". The input picks up to four secrets of up to 12 bytes (sizes from the end, bytes
// from the front) and the rest is the text.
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

std::string mapped(std::string bytes) {
  for (char& c : bytes) c = kAlphabet[static_cast<unsigned char>(c) % kAlphabet.size()];
  return bytes;
}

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
    const std::size_t space = s.rfind(' ');
    const bool real = (space == std::string::npos ? s.size() : s.size() - space - 1) >= 8;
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
  const std::string text = mapped(input.ConsumeRemainingBytesAsString());
  const std::string got = gateway::transport_redacted(gateway::GatewayError::provider(text), secrets).message;
  fuzz::check(got == reference(text, secrets));
  return 0;
}
