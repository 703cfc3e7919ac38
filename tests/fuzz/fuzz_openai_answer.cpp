// A whole OpenAI-compatible answer body. The transport decodes it into a generic value and the
// mapping reads the record from that value; the record can also be read straight from the
// bytes. Reading from bytes succeeds only for a body the generic reader accepts (a number in
// a skipped member need not fit a double), and then reads the same record as the value does
// (the bytes read refuses repeated keys, so no last-one-wins difference remains). The mapping
// never fails and gives valid text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brenvik/gateway/openai_compatible.hpp"
#include "brenvik/gateway/openai_records.hpp"
#include "brenvik/text/unicode.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace brenvik::gateway;

bool same_usage(const std::optional<RawUsage>& a, const std::optional<RawUsage>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  auto cached = [](const RawUsage& u) {
    return u.prompt_tokens_details ? u.prompt_tokens_details->cached_tokens : std::optional<std::uint32_t>();
  };
  return a->prompt_tokens == b->prompt_tokens && a->completion_tokens == b->completion_tokens &&
         a->prompt_tokens_details.has_value() == b->prompt_tokens_details.has_value() && cached(*a) == cached(*b);
}

bool same_calls(const std::optional<std::vector<RawToolCall>>& a, const std::optional<std::vector<RawToolCall>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i) {
    const RawToolCall& x = (*a)[i];
    const RawToolCall& y = (*b)[i];
    if (x.id != y.id || x.type != y.type || x.function.name != y.function.name ||
        x.function.arguments != y.function.arguments) {
      return false;
    }
  }
  return true;
}

bool same_record(const OpenAiChatResponse& a, const OpenAiChatResponse& b) {
  if (a.choices.size() != b.choices.size() || !same_usage(a.usage, b.usage)) return false;
  for (std::size_t i = 0; i < a.choices.size(); ++i) {
    const RawChoice& x = a.choices[i];
    const RawChoice& y = b.choices[i];
    if (x.finish_reason != y.finish_reason || x.message.content != y.message.content ||
        !same_calls(x.message.tool_calls, y.message.tool_calls)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  using fuzz::check;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(body);
  auto from_bytes = gateway::read_openai_chat_response(body);
  if (from_bytes && value) {
    auto from_value = gateway::read_openai_chat_response(*value);
    check(from_value.has_value() && same_record(*from_bytes, *from_value));
  } else if (from_bytes) {
    check(fuzz::only_out_of_range(value.error()));
  } else {
    check(!from_bytes.error().message.empty());
  }
  if (!value) return 0;
  gateway::ChatResponse chat = gateway::openai_response_to_chat(gateway::Provider::Openai, "m", *value);
  check(text::is_valid_utf8(chat.content));
  if (chat.tool_calls) {
    check(!chat.tool_calls->empty());
    for (const gateway::ToolCall& call : *chat.tool_calls) fuzz::check_reads_back(call.arguments);
  }
  return 0;
}
