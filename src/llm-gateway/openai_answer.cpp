// Folding streamed chat-completions chunks into one answer, and mapping an answer value to
// the provider-neutral ChatResponse.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brenvik/gateway/openai_compatible.hpp"
#include "brenvik/gateway/openai_records.hpp"
#include "brenvik/json/reader.hpp"

namespace brenvik::gateway {
namespace {

// The six ASCII white-space bytes; a no-break space or another non-ASCII byte is not blank.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Used only to recognise the "[DONE]" end marker when white space surrounds it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// An empty string counts as absent. A later delta carrying an empty id or name therefore leaves
// the earlier value in place.
std::optional<std::string_view> non_empty_string(const json::Value* v) {
  if (v && v->is_string() && !v->as_string().empty()) return v->as_string();
  return std::nullopt;
}

// Deltas for one call share an index; a missing or non-integer index counts as 0. The id and name
// come from whichever delta carries them non-empty, and argument fragments are concatenated.
// Example: {index:0, id:"c1", function:{name:"f", arguments:"{\"a\""}} followed by {index:0,
// function:{arguments:":1}"}} gives the arguments {"a":1}.
void fold_tool_call_delta(OpenAiStreamAccumulator& acc, const json::Value& delta) {
  std::uint64_t index = 0;
  if (const json::Value* i = delta.find("index"); i && i->is_uint()) index = i->as_uint();
  if (index >= kMaxStreamToolCallIndex) return;
  // The entry is created the first time its index is seen, so an index may hold a call with no id
  // or name yet.
  auto& call = acc.tool_calls[index];
  if (auto id = non_empty_string(delta.find("id"))) call.id = *id;
  if (const json::Value* function = delta.find("function")) {
    if (auto name = non_empty_string(function->find("name"))) call.name = *name;
    if (const json::Value* args = function->find("arguments"); args && args->is_string()) {
      call.arguments += args->as_string();
    }
  }
}

}  // namespace

// Returns the content piece to hand on as a delta, if any. "[DONE]" and unparsable payloads are
// skipped rather than failing the stream. Only the first choice is read, and the most recent
// string finish_reason wins.
std::optional<std::string> openai_stream_chunk(OpenAiStreamAccumulator& acc, std::string_view payload) {
  if (trim(payload) == "[DONE]") return std::nullopt;
  auto parsed = json::parse(payload);
  if (!parsed) return std::nullopt;
  const json::Value& chunk = *parsed;

  // Checked before the choices, so a chunk that carries usage with an empty choices array still
  // counts.
  if (const json::Value* usage = chunk.find("usage"); usage && !usage->is_null()) acc.usage = *usage;

  const json::Value* choices = chunk.find("choices");
  if (!choices || !choices->is_array() || choices->as_array().empty()) return std::nullopt;
  const json::Value& choice = choices->as_array().front();

  if (const json::Value* reason = choice.find("finish_reason"); reason && reason->is_string()) {
    acc.finish_reason = reason->as_string();
  }
  const json::Value* delta = choice.find("delta");
  if (!delta) return std::nullopt;
  if (const json::Value* calls = delta->find("tool_calls"); calls && calls->is_array()) {
    for (const json::Value& c : calls->as_array()) fold_tool_call_delta(acc, c);
  }
  if (auto content = non_empty_string(delta->find("content"))) {
    acc.content += *content;
    return std::string(*content);
  }
  return std::nullopt;
}

// Builds the same shape as a non-streamed answer, so openai_response_to_chat reads both paths
// alike. Content is always present, even empty; finish_reason is null when none arrived; usage
// appears only if a chunk carried it.
json::Value openai_stream_finish(OpenAiStreamAccumulator acc) {
  json::Array calls;
  for (auto& [index, partial] : acc.tool_calls) {
    if (partial.id.empty() && partial.name.empty()) continue;  // an index the provider skipped
    json::Object function;
    function.emplace("name", json::Value(std::move(partial.name)));
    function.emplace("arguments", json::Value(std::move(partial.arguments)));
    json::Object call;
    call.emplace("id", json::Value(std::move(partial.id)));
    call.emplace("type", json::Value("function"));
    call.emplace("function", json::Value(std::move(function)));
    calls.emplace_back(std::move(call));
  }
  json::Object message;
  message.emplace("content", json::Value(std::move(acc.content)));
  if (!calls.empty()) message.emplace("tool_calls", json::Value(std::move(calls)));

  json::Object choice;
  choice.emplace("message", json::Value(std::move(message)));
  choice.emplace("finish_reason", acc.finish_reason ? json::Value(std::move(*acc.finish_reason)) : json::Value(nullptr));

  json::Object answer;
  answer.emplace("choices", json::Value(json::Array{json::Value(std::move(choice))}));
  if (acc.usage) answer.emplace("usage", std::move(*acc.usage));
  return json::Value(std::move(answer));
}

// Only the first choice is used. Token counts that are absent become 0.
ChatResponse openai_response_to_chat(Provider provider, std::string model, const json::Value& answer) {
  // An answer of an unexpected shape reads as one without choices or usage, by design.
  OpenAiChatResponse record = read_openai_chat_response(answer).value_or(OpenAiChatResponse{});

  ChatResponse out;
  out.model = std::move(model);
  out.provider = provider;
  if (!record.choices.empty()) {
    RawChoice& choice = record.choices.front();
    if (choice.message.content) out.content = std::move(*choice.message.content);
    if (choice.message.tool_calls && !choice.message.tool_calls->empty()) {
      std::vector<ToolCall> calls;
      calls.reserve(choice.message.tool_calls->size());
      for (RawToolCall& raw : *choice.message.tool_calls) {
        // Arguments arrive as JSON text inside a string. Text that does not parse becomes an empty
        // object rather than failing the answer.
        auto args = json::parse(raw.function.arguments);
        calls.push_back(ToolCall{std::move(raw.id), std::move(raw.function.name),
                                 args ? std::move(*args) : json::Value::object()});
      }
      out.tool_calls = std::move(calls);
    }
    out.finish_reason = std::move(choice.finish_reason);
  }
  if (record.usage) {
    out.usage.prompt_tokens = record.usage->prompt_tokens.value_or(0);
    out.usage.completion_tokens = record.usage->completion_tokens.value_or(0);
    if (record.usage->prompt_tokens_details) out.usage.cache_read_tokens = record.usage->prompt_tokens_details->cached_tokens;
  }
  return out;
}

}  // namespace brenvik::gateway
