// The Anthropic answer side: the stream accumulator and the mapping to ChatResponse.
#include <optional>
#include <string>
#include <utility>

#include "brenvik/gateway/anthropic.hpp"
#include "brenvik/json/reader.hpp"

namespace brenvik::gateway {
namespace {

// Gives the member only when it exists and is a string. A number or null under the key counts as
// absent.
std::optional<std::string_view> string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  if (m != nullptr && m->is_string()) return m->as_string();
  return std::nullopt;
}

// Streamed counts keep their low 32 bits: the stream is lenient where the whole-answer reader
// is strict.
void read_stream_usage(AnthropicUsage& usage, const json::Value& v) {
  // A value that is missing or not an unsigned integer leaves the field as it was. Large values
  // wrap, so 4294967297 is stored as 1.
  auto count = [&](std::string_view key) -> std::optional<std::uint32_t> {
    const json::Value* m = v.find(key);
    if (m == nullptr || !m->is_uint()) return std::nullopt;
    return static_cast<std::uint32_t>(m->as_uint());
  };
  // Each counter is written only when present. A message_delta usage that carries only
  // output_tokens therefore keeps the input count set by message_start.
  if (auto c = count("input_tokens")) usage.input_tokens = *c;
  if (auto c = count("output_tokens")) usage.output_tokens = *c;
  if (auto c = count("cache_read_input_tokens")) usage.cache_read_input_tokens = *c;
  if (auto c = count("cache_creation_input_tokens")) usage.cache_creation_input_tokens = *c;
}

// The entry named by the event's "index", created when new; nullptr when the index is not a
// non-negative integer or lies beyond the bound (the event is then skipped).
AnthropicStreamState::Entry* entry_at(AnthropicStreamState& state, const json::Value& event) {
  const json::Value* index = event.find("index");
  // The bound is checked before indexing, so a huge index cannot create an entry. A valid index
  // creates the entry on first use.
  if (index == nullptr || !index->is_uint() || index->as_uint() >= kMaxAnthropicBlockIndex) return nullptr;
  return &state.blocks[index->as_uint()];
}

}  // namespace

// Folds one event payload into `state`. Only a text_delta with a string "text" returns a fragment
// for the caller to pass on. Unparsable payloads, payloads without a string "type", and unknown
// event types change nothing and return nothing.
std::optional<std::string> anthropic_stream_event(AnthropicStreamState& state, std::string_view data) {
  auto parsed = json::parse(data);
  if (!parsed) return std::nullopt;
  const json::Value& event = *parsed;
  std::optional<std::string_view> type = string_member(event, "type");
  if (!type) return std::nullopt;

  if (*type == "message_start") {
    if (const json::Value* message = event.find("message")) {
      if (const json::Value* usage = message->find("usage")) read_stream_usage(state.usage, *usage);
    }
  } else if (*type == "message_delta") {
    if (const json::Value* delta = event.find("delta")) {
      if (auto reason = string_member(*delta, "stop_reason")) state.stop_reason = *reason;
    }
    if (const json::Value* usage = event.find("usage")) read_stream_usage(state.usage, *usage);
  } else if (*type == "content_block_start") {
    AnthropicStreamState::Entry* entry = entry_at(state, event);
    if (entry == nullptr) return std::nullopt;
    if (const json::Value* block = event.find("content_block")) {
      std::optional<std::string_view> t = string_member(*block, "type");
      // A block without a string "type" is stored with an empty type. Finish then gives it no
      // input, and the chat mapping drops it.
      entry->block.type = t ? std::string(*t) : std::string();
      std::optional<std::string_view> id = string_member(*block, "id");
      entry->block.id = id ? std::optional<std::string>(*id) : std::nullopt;
      std::optional<std::string_view> name = string_member(*block, "name");
      entry->block.name = name ? std::optional<std::string>(*name) : std::nullopt;
    }
  } else if (*type == "content_block_delta") {
    AnthropicStreamState::Entry* entry = entry_at(state, event);
    if (entry == nullptr) return std::nullopt;
    const json::Value* delta = event.find("delta");
    if (delta == nullptr) return std::nullopt;
    std::optional<std::string_view> delta_type = string_member(*delta, "type");
    if (!delta_type) return std::nullopt;
    if (*delta_type == "text_delta") {
      if (auto text = string_member(*delta, "text")) {
        // The text stays absent until the first fragment arrives, so a block that never gets text
        // has no text at all.
        if (!entry->block.text) entry->block.text.emplace();
        *entry->block.text += *text;
        return std::string(*text);
      }
    } else if (*delta_type == "input_json_delta") {
      // Input fragments are concatenated as raw text. They are parsed only once, at finish, when
      // the whole JSON is there.
      if (auto fragment = string_member(*delta, "partial_json")) entry->tool_input += *fragment;
    }
  } else if (*type == "error") {
    // The provider gave up mid-stream (overloaded and the like): the call must fail, not
    // pass off what arrived so far as a whole answer.
    std::string error_type = "error";
    std::string message;
    if (const json::Value* error = event.find("error")) {
      if (std::optional<std::string_view> t = string_member(*error, "type")) error_type = *t;
      if (auto m = string_member(*error, "message")) message = *m;
    }
    // For example, {"type":"overloaded_error","message":"busy"} gives "overloaded_error: busy". An
    // event without "error" gives "error: ", and a later error event overwrites an earlier one.
    state.error = error_type + ": " + message;
  }
  return std::nullopt;
}

// Turns the accumulated entries into a whole-answer record, in the order in which the blocks
// container iterates.
AnthropicRawResponse anthropic_stream_finish(AnthropicStreamState state) {
  AnthropicRawResponse raw;
  raw.content.reserve(state.blocks.size());
  for (auto& [index, entry] : state.blocks) {
    if (entry.block.type == "tool_use") {
      auto input = json::parse(entry.tool_input);
      // Tool input that does not parse as JSON becomes an empty object rather than failing the
      // answer.
      entry.block.input = input ? std::move(*input) : json::Value::object();
    } else {
      entry.block.input.reset();
    }
    raw.content.push_back(std::move(entry.block));
  }
  raw.stop_reason = std::move(state.stop_reason);
  raw.usage = state.usage;
  return raw;
}

// Text blocks are concatenated in order and tool_use blocks become tool calls. Every other block
// type is dropped.
ChatResponse anthropic_response_to_chat(Provider provider, std::string model, AnthropicRawResponse raw) {
  ChatResponse out;
  std::vector<ToolCall> calls;
  for (AnthropicContentBlock& block : raw.content) {
    if (block.type == "text") {
      if (block.text) out.content += *block.text;
    } else if (block.type == "tool_use") {
      calls.push_back(ToolCall{block.id.value_or(std::string()), block.name.value_or(std::string()),
                               block.input ? std::move(*block.input) : json::Value::object()});
    }
  }
  // tool_calls stays unset when there were none, which tells "no calls" apart from an empty list.
  if (!calls.empty()) out.tool_calls = std::move(calls);
  out.model = std::move(model);
  out.finish_reason = std::move(raw.stop_reason);
  out.usage.prompt_tokens = raw.usage.input_tokens;
  out.usage.completion_tokens = raw.usage.output_tokens;
  // Cache counts missing from the answer become 0, so an Anthropic response always carries both
  // cache fields.
  out.usage.cache_read_tokens = raw.usage.cache_read_input_tokens.value_or(0);
  out.usage.cache_write_tokens = raw.usage.cache_creation_input_tokens.value_or(0);
  out.provider = provider;
  return out;
}

}  // namespace brenvik::gateway
