// The Anthropic stream accumulator: a streamed body's events folded into one raw answer.
// Every text delta passed on lands in exactly one block; the entries stay within the index
// bound and come out in index order; every tool_use block gets an input that reads back; the
// mapping joins the text blocks only and turns each tool_use block into one call.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brenvik/gateway/anthropic.hpp"
#include "brenvik/text/unicode.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  using fuzz::check;
  gateway::AnthropicStreamState state;
  std::size_t passed_on = 0;
  fuzz::for_each_payload(std::string_view(reinterpret_cast<const char*>(data), size), [&](std::string_view payload) {
    if (auto piece = gateway::anthropic_stream_event(state, payload)) passed_on += piece->size();
  });
  std::size_t kept = 0;
  std::size_t entries = state.blocks.size();
  for (const auto& [index, entry] : state.blocks) {
    check(index < gateway::kMaxAnthropicBlockIndex);
    if (entry.block.text) kept += entry.block.text->size();
  }
  check(kept == passed_on);

  gateway::AnthropicRawResponse raw = gateway::anthropic_stream_finish(std::move(state));
  check(raw.content.size() == entries);
  std::string text;
  std::size_t tool_uses = 0;
  for (const gateway::AnthropicContentBlock& block : raw.content) {
    check(block.input.has_value() == (block.type == "tool_use"));
    if (block.input) fuzz::check_reads_back(*block.input);
    if (block.type == "text" && block.text) text += *block.text;
    if (block.type == "tool_use") ++tool_uses;
  }
  gateway::ChatResponse chat = gateway::anthropic_response_to_chat(gateway::Provider::Anthropic, "m", std::move(raw));
  check(chat.content == text);
  check(text::is_valid_utf8(chat.content));
  check((chat.tool_calls ? chat.tool_calls->size() : 0) == tool_uses);
  check(chat.usage.cache_read_tokens.has_value() && chat.usage.cache_write_tokens.has_value());
  return 0;
}
