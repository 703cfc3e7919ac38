// The OpenAI-compatible stream accumulator: a streamed body's payloads folded into one answer.
// Every piece passed on is non-empty and together they are the content; the rebuilt answer
// reads back from its own text and maps to a ChatResponse holding that content and one call
// per kept tool-call entry (unless a stored usage of the wrong shape empties the answer, as
// it must).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brenvik/gateway/openai_compatible.hpp"
#include "brenvik/text/unicode.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  using fuzz::check;
  gateway::OpenAiStreamAccumulator acc;
  std::string pieces;
  fuzz::for_each_payload(std::string_view(reinterpret_cast<const char*>(data), size), [&](std::string_view payload) {
    if (auto piece = gateway::openai_stream_chunk(acc, payload)) {
      check(!piece->empty());
      pieces += *piece;
    }
  });
  check(acc.content == pieces);
  std::size_t kept_calls = 0;
  for (const auto& [index, call] : acc.tool_calls) {
    check(index < gateway::kMaxStreamToolCallIndex);
    if (!call.id.empty() || !call.name.empty()) ++kept_calls;
  }
  const bool had_usage = acc.usage.has_value();

  json::Value answer = gateway::openai_stream_finish(std::move(acc));
  fuzz::check_reads_back(answer);
  gateway::ChatResponse chat = gateway::openai_response_to_chat(gateway::Provider::Openai, "m", answer);
  check(text::is_valid_utf8(chat.content));
  std::size_t calls = chat.tool_calls ? chat.tool_calls->size() : 0;
  if (!had_usage) {
    check(chat.content == pieces);
    check(calls == kept_calls);
  }
  if (chat.tool_calls) {
    check(!chat.tool_calls->empty());
    for (const gateway::ToolCall& call : *chat.tool_calls) fuzz::check_reads_back(call.arguments);
  }
  return 0;
}
