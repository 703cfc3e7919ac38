// A whole Gemini answer body read into its record, as the transport does. A body reads only
// when it is one JSON text the generic reader accepts (nesting limit included, for members the
// record does not name as well; a skipped number need not fit a double) and holds an object or
// array at the top; the mapping of what
// reads gives valid text, one call per function call of the first candidate (finish reason
// "tool_use" then) with arguments that read back, and one media block per inline data part.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brenvik/gateway/gemini.hpp"
#include "brenvik/gateway/gemini_records.hpp"
#include "brenvik/text/unicode.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  using fuzz::check;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto raw = gateway::read_gemini_raw_response(body);
  if (!fuzz::read_from_body(raw, body)) return 0;
  std::size_t calls = 0;
  std::size_t media = 0;
  if (!raw->candidates.empty()) {
    for (const gateway::GeminiPart& part : raw->candidates.front().content.parts) {
      if (part.function_call) ++calls;
      if (part.inline_data) ++media;
    }
  }
  gateway::ChatResponse chat = gateway::gemini_response_to_chat(gateway::Provider::Google, "m", std::move(*raw));
  check(text::is_valid_utf8(chat.content));
  check((chat.tool_calls ? chat.tool_calls->size() : 0) == calls);
  if (calls > 0) check(chat.finish_reason == "tool_use");
  if (chat.tool_calls) {
    for (const gateway::ToolCall& call : *chat.tool_calls) fuzz::check_reads_back(call.arguments);
  }
  check((chat.media ? chat.media->size() : 0) == media);
  return 0;
}
