/*
 * Shared helpers for components: reading channels by name as values, lists or text, turning any
 * JSON value into text, resolving dotted paths, and building the single-channel write map that
 * each component returns.
 */
#include "brenvik/components/helpers.hpp"

#include <chrono>

#include "brenvik/json/writer.hpp"
#include "brenvik/text/unicode.hpp"
#include "brenvik/text/words.hpp"

namespace brenvik::components {

// Uses the last occurrence and is case-sensitive, and the rest comes back untrimmed. Example: "a
// final: b final: c" gives " c".
std::optional<std::string_view> after_final_marker(std::string_view text) noexcept {
  constexpr std::string_view kMarker = "final:";
  const std::size_t at = text.rfind(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + kMarker.size());
}

// Null gives empty text and a string gives its own text. An object with a string reasoning member
// reads as its non-null structuredOutput (a string as is, else JSON), or otherwise as the trimmed
// reasoning after any final marker. Other objects and all other kinds become compact JSON.
std::string value_as_text(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::Null:
      return {};
    case json::Kind::String:
      return std::string(value.as_string());
    case json::Kind::Object: {
      const json::Value* reasoning = value.find("reasoning");
      if (reasoning == nullptr || !reasoning->is_string()) return json::write(value);
      const json::Value* structured = value.find("structuredOutput");
      if (structured != nullptr && !structured->is_null()) {
        return structured->is_string() ? std::string(structured->as_string()) : json::write(*structured);
      }
      std::string_view answer = reasoning->as_string();
      if (auto after = after_final_marker(answer)) answer = *after;
      return std::string(text::trim(answer));
    }
    default:
      return json::write(value);
  }
}

// Treats text as a channel name first. It falls back to the text itself when no such channel
// exists or the channel's text is empty.
std::string channel_text_or(const runtime::Channels& channels, std::string_view text) {
  if (auto it = channels.find(text); it != channels.end()) {
    std::string found = value_as_text(it->second);
    if (!found.empty()) return found;
  }
  return std::string(text);
}

runtime::Channels channel_update(std::string_view name, json::Value value) {
  runtime::Channels writes;
  writes.emplace(std::string(name), std::move(value));
  return writes;
}

// The returned view points into value or into storage, so both must outlive it.
std::string_view text_of(const json::Value& value, std::string& storage) {
  if (value.is_string()) return value.as_string();
  storage = value_as_text(value);
  return storage;
}

std::string_view channel_text(const runtime::Channels& channels, std::string_view name, std::string& storage) {
  auto it = channels.find(name);
  if (it == channels.end()) return {};
  return text_of(it->second, storage);
}

// Splits on each dot and looks the segments up in turn, returning nullptr as soon as one is
// missing. A path with no dot is a single lookup.
const json::Value* resolve_dotted_path(const json::Value& root, std::string_view path) {
  const json::Value* current = &root;
  while (true) {
    const std::size_t dot = path.find('.');
    current = current->find(path.substr(0, dot));
    if (current == nullptr || dot == std::string_view::npos) return current;
    path.remove_prefix(dot + 1);
  }
}

const json::Array* channel_array(const runtime::Channels& channels, std::string_view name) {
  auto it = channels.find(name);
  return it != channels.end() && it->second.is_array() ? &it->second.as_array() : nullptr;
}

json::Array channel_list(const runtime::Channels& channels, std::string_view name) {
  const json::Array* items = channel_array(channels, name);
  return items != nullptr ? *items : json::Array();
}

json::Value channel_value(const runtime::Channels& channels, std::string_view name) {
  auto it = channels.find(name);
  return it == channels.end() ? json::Value() : it->second;
}

std::string now_millis_text() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock reading that is not positive gives 0.
  return millis <= 0 ? std::string("0") : std::to_string(millis);
}

}  // namespace brenvik::components
