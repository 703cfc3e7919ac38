// A whole Anthropic answer body read into its record, as the transport does. A body reads only
// when it is one JSON text the generic reader accepts (nesting limit included, for members the
// record does not name as well; a skipped number need not fit a double) and holds an object or
// array at the top; the mapping of what
// reads gives valid text, one call per tool_use block with arguments that read back, and both
// cache counts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brenvik/gateway/anthropic.hpp"
#include "brenvik/gateway/anthropic_records.hpp"
#include "brenvik/text/unicode.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  using fuzz::check;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto raw = gateway::read_anthropic_raw_response(body);
  if (!fuzz::read_from_body(raw, body)) return 0;
  std::size_t tool_uses = 0;
  for (const gateway::AnthropicContentBlock& block : raw->content) {
    if (block.type == "tool_use") ++tool_uses;
    if (block.input) check(!block.input->is_null());
  }
  gateway::ChatResponse chat = gateway::anthropic_response_to_chat(gateway::Provider::Anthropic, "m", std::move(*raw));
  check(text::is_valid_utf8(chat.content));
  check((chat.tool_calls ? chat.tool_calls->size() : 0) == tool_uses);
  if (chat.tool_calls) {
    for (const gateway::ToolCall& call : *chat.tool_calls) fuzz::check_reads_back(call.arguments);
  }
  check(chat.usage.cache_read_tokens.has_value() && chat.usage.cache_write_tokens.has_value());
  return 0;
}
