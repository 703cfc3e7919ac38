// The Gemini stream accumulator: a streamed body's payloads folded into one raw answer. Every
// piece passed on is non-empty and together they are the text; the mapping gives that text as
// content, one call per function call read (each with arguments that read back), and the
// finish reason "tool_use" whenever there is a call.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brenvik/gateway/gemini.hpp"
#include "brenvik/text/unicode.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  using fuzz::check;
  gateway::GeminiStreamState state;
  std::string pieces;
  fuzz::for_each_payload(std::string_view(reinterpret_cast<const char*>(data), size), [&](std::string_view payload) {
    if (auto piece = gateway::gemini_stream_chunk(state, payload)) {
      check(!piece->empty());
      pieces += *piece;
    }
  });
  check(state.text == pieces);
  const std::size_t calls = state.function_calls.size();

  gateway::ChatResponse chat = gateway::gemini_response_to_chat(gateway::Provider::Google, "m",
                                                                gateway::gemini_stream_finish(std::move(state)));
  check(chat.content == pieces);
  check(text::is_valid_utf8(chat.content));
  check((chat.tool_calls ? chat.tool_calls->size() : 0) == calls);
  if (calls > 0) check(chat.finish_reason == "tool_use");
  if (chat.tool_calls) {
    for (const gateway::ToolCall& call : *chat.tool_calls) fuzz::check_reads_back(call.arguments);
  }
  check(!chat.media.has_value());
  return 0;
}
