// GatewayError texts and the small helpers of the chat records.
#include "brenvik/gateway/chat.hpp"

#include <charconv>

namespace brenvik::gateway {
namespace {

// The 16-byte buffer holds the at most 10 digits of any uint32, which is why the error code can be
// ignored.
void append_u32(std::string& out, std::uint32_t v) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

}  // namespace

const MediaSource* ContentBlock::source() const noexcept {
  if (auto* b = std::get_if<Image>(&value)) return &b->source;
  if (auto* b = std::get_if<Audio>(&value)) return &b->source;
  if (auto* b = std::get_if<File>(&value)) return &b->source;
  return nullptr;
}

MediaSource* ContentBlock::source() noexcept {
  // Reuses the const overload. The cast only removes the const that was added just above.
  return const_cast<MediaSource*>(static_cast<const ContentBlock*>(this)->source());
}

// Writes compact JSON and includes the cache fields only when they are set, for example
// {"promptTokens":12,"completionTokens":3}.
void write_usage(std::string& out, const Usage& usage) {
  out += "{\"promptTokens\":";
  append_u32(out, usage.prompt_tokens);
  out += ",\"completionTokens\":";
  append_u32(out, usage.completion_tokens);
  if (usage.cache_read_tokens) {
    out += ",\"cacheReadTokens\":";
    append_u32(out, *usage.cache_read_tokens);
  }
  if (usage.cache_write_tokens) {
    out += ",\"cacheWriteTokens\":";
    append_u32(out, *usage.cache_write_tokens);
  }
  out += '}';
}

std::string GatewayError::display() const {
  switch (kind) {
    case Kind::NoAdapter:
      return "no adapter registered for provider '" + std::string(provider_debug_name(missing_provider)) + "'";
    case Kind::Provider:
      return "provider error: " + message;
    case Kind::PiiPolicy:
      return "blocked by PII policy: " + message;
    case Kind::StructuredOutput:
      return "structured output did not match the schema: " + message;
    case Kind::MediaResolution:
      return "media resolution failed: " + message;
    case Kind::SecretsPolicy:
      return "blocked by secrets policy: " + message;
    case Kind::ReplayJournal:
      return "replay journal has no recorded response for this request: " + message;
  }
  // Reached only for a kind value outside the enumerators listed above.
  return "provider error: " + message;
}

}  // namespace brenvik::gateway
