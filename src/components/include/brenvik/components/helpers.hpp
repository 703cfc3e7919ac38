#pragma once
// Channel and text helpers that give every component kind the same answers: the text a channel
// value stands for, the text a parameter means when it may name a channel, a one-entry writes
// map, word tokens, dotted field paths, and the wall-clock stamp of discarded documents.
// Pure functions over their arguments (now_millis_text reads the clock), safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brenvik/json/value.hpp"
#include "brenvik/runtime/state.hpp"

namespace brenvik::components {

// Null: "". A string: itself, untrimmed. An object with a string "reasoning" (an agent result):
// its non-null "structuredOutput" (a string as is, else compact JSON), or else the reasoning
// after its last "final:" marker (the whole reasoning without one), trimmed of White_Space.
// Anything else: its compact JSON text.
std::string value_as_text(const json::Value& value);

// The text of the channel named `text` when it exists and that text is not empty; otherwise
// `text` itself.
std::string channel_text_or(const runtime::Channels& channels, std::string_view text);

// A writes map holding exactly name -> value.
runtime::Channels channel_update(std::string_view name, json::Value value);

// value_as_text without a copy for a string: the view points into `value`'s own string, or
// into `storage`, which receives the text of any other value.
std::string_view text_of(const json::Value& value, std::string& storage);

// text_of the channel `name`, or the empty text when it is missing. The view lives as long as
// the channel's value or `storage`.
std::string_view channel_text(const runtime::Channels& channels, std::string_view name, std::string& storage);

// The text after the last "final:" in `text` (exact lower-case bytes), or nothing without one.
std::optional<std::string_view> after_final_marker(std::string_view text) noexcept;

// Follows `path` split at every "." (empty pieces kept) through object members of `root`.
// nullptr when a step is not an object or lacks the key; no array indexing. A member present
// with null resolves to that null. The result points into `root`.
const json::Value* resolve_dotted_path(const json::Value& root, std::string_view path);

// The array the channel `name` holds, or nullptr when it is missing or holds something else.
const json::Array* channel_array(const runtime::Channels& channels, std::string_view name);
// The elements of the channel `name` when it holds an array; empty otherwise.
json::Array channel_list(const runtime::Channels& channels, std::string_view name);

// The channel's value, or null when the channel is missing.
json::Value channel_value(const runtime::Channels& channels, std::string_view name);

// The wall clock as decimal Unix epoch milliseconds; "0" before 1970.
std::string now_millis_text();

}  // namespace brenvik::components
