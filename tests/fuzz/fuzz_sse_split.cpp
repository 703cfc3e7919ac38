// The server-sent-events reading of a streamed answer body: the bytes arrive in chunks of
// sizes the input picks (FuzzedDataProvider: sizes from the end, bytes from the front), go
// through the streaming UTF-8 decoder and the splitter, and must give exactly what the whole
// body gives when decoded at once and cut by a plain reference splitter. Between chunks the
// buffer never holds a complete event.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/text/unicode.hpp"
#include "fuzz_support.hpp"

namespace {

using brenvik::gateway::sse_parse_event;

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// The whole decoded text at once: every CR LF of the stream one LF, events cut at each pair of
// line feeds, a non-blank rest read as one last event.
std::vector<std::string> reference_payloads(std::string_view text) {
  std::string normalized;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalized += text[i];
  }
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t pair; (pair = normalized.find("\n\n", start)) != std::string::npos; start = pair + 2) {
    if (auto p = sse_parse_event(std::string_view(normalized).substr(start, pair + 2 - start))) out.push_back(*p);
  }
  std::string_view rest = std::string_view(normalized).substr(start);
  if (!is_blank(rest)) {
    if (auto p = sse_parse_event(rest)) out.push_back(*p);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  FuzzedDataProvider input(data, size);
  http::Utf8StreamDecoder decoder;
  gateway::SseBuffer buffer;
  std::string body;
  std::string decoded;
  std::string text;
  std::vector<std::string> payloads;
  auto collect = [&](std::string&& p) { payloads.push_back(std::move(p)); };
  while (input.remaining_bytes() > 0) {
    std::string chunk = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 40));
    body += chunk;
    text.clear();
    decoder.decode(chunk, text);
    decoded += text;
    gateway::sse_push_each(buffer, text, collect);
    fuzz::check(buffer.text().find("\n\n") == std::string::npos);
  }
  text.clear();
  decoder.finish(text);
  decoded += text;
  if (!text.empty()) gateway::sse_push_each(buffer, text, collect);
  if (auto last = gateway::sse_take_leftover(buffer)) payloads.push_back(std::move(*last));
  fuzz::check(buffer.empty());

  fuzz::check(decoded == http::utf8_lossy(body));
  fuzz::check(text::is_valid_utf8(decoded));
  fuzz::check(payloads == reference_payloads(decoded));
  return 0;
}
