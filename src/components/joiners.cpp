// deduplicator, documentJoiner, listJoiner, documentWriter: combine and clean list channels.
#include <deque>
#include <memory>
#include <unordered_set>

#include "brenvik/components/helpers.hpp"
#include "brenvik/components/params.hpp"
#include "brenvik/json/writer.hpp"
#include "family.hpp"

namespace brenvik::components {
namespace {

using ChannelNames = std::shared_ptr<const std::vector<std::string>>;

// The text an item is deduplicated by: a view into the item's own string where there is one,
// else into `made`, which keeps every text it had to build (its elements never move).
std::string_view dedupe_text(const json::Value& item, const std::optional<std::string>& key, std::deque<std::string>& made) {
  // Holds any text built for this item. When text_of returns a view into the item's own string,
  // storage stays empty and nothing has to be kept.
  std::string storage;
  std::string_view text;
  // With a key, an object is compared by its member under that key. An object lacking the member
  // falls back to its whole compact JSON text, so two such objects match only when they are
  // identical. Non-objects, and every item when there is no key, use their own text.
  if (key && item.is_object()) {
    const json::Value* member = item.find(*key);
    if (member == nullptr) {
      storage = json::write(item);
      text = storage;
    } else {
      text = text_of(*member, storage);
    }
  } else {
    text = text_of(item, storage);
  }
  // The pointer test tells whether the view is into the item, which outlives the loop, or into the
  // local storage. Only built text moves into `made`, and the returned view points at the deque's
  // new element.
  if (text.data() != storage.data()) return text;
  return made.emplace_back(std::move(storage));
}

// Drops every item whose dedupe text an earlier item already had; the survivors keep their order.
json::Array dedupe_values(json::Array items, const std::optional<std::string>& key) {
  // The views point into payloads that `items` or `kept` hold until the end: moving a value
  // moves its payload pointer, not the payload.
  std::deque<std::string> made;
  std::unordered_set<std::string_view> seen;
  seen.reserve(items.size());
  json::Array kept;
  kept.reserve(items.size());
  for (json::Value& item : items) {
    // insert reports false when an earlier item had the same text. With key "id", the items
    // {"id":"x","v":1}, {"id":"x","v":2} and the bare string "x" all give the text "x", so only
    // the first survives.
    if (seen.insert(dedupe_text(item, key, made)).second) kept.push_back(std::move(item));
  }
  return kept;
}

// Copies the elements onto the end of `out`. A missing channel, or one holding anything but an
// array, adds nothing and raises no error.
void append_list(json::Array& out, const runtime::Channels& channels, std::string_view name) {
  auto it = channels.find(name);
  if (it == channels.end() || !it->second.is_array()) return;
  const json::Array& items = it->second.as_array();
  out.insert(out.end(), items.begin(), items.end());
}

struct Deduplicator {
  std::string from;
  std::string into;
  std::optional<std::string> key;

  // A missing or non-array `from` channel writes an empty array to `into`.
  runtime::Channels run(const runtime::Channels& channels) const {
    return channel_update(into, json::Value(dedupe_values(channel_list(channels, from), key)));
  }
};

BuildResult build_deduplicator(const json::Value& params) {
  constexpr std::string_view kKind = "deduplicator";
  // Parameters are read in this order, so the first failing one decides the error.
  COMPONENT_READ(from, param_required_str(kKind, params, "from"));
  COMPONENT_READ(into, param_required_str(kKind, params, "into"));
  COMPONENT_READ(key, param_optional_str(kKind, params, "key"));
  return make_component(Deduplicator{std::move(from), std::move(into), std::move(key)});
}

struct DocumentJoiner {
  std::string into;
  std::optional<std::string> dedupe_by;
  // The names sit behind a shared pointer to a const vector, so copies of the struct share one
  // unchanging list.
  ChannelNames from_channels;

  runtime::Channels run(const runtime::Channels& channels) const {
    json::Array joined;
    for (const std::string& name : *from_channels) append_list(joined, channels, name);
    // Deduplication happens only when dedupeBy is given, and its value is used as the member key.
    if (dedupe_by) joined = dedupe_values(std::move(joined), dedupe_by);
    return channel_update(into, json::Value(std::move(joined)));
  }
};

BuildResult build_document_joiner(const json::Value& params) {
  constexpr std::string_view kKind = "documentJoiner";
  COMPONENT_READ(into, param_required_str(kKind, params, "into"));
  COMPONENT_READ(dedupe_by, param_optional_str(kKind, params, "dedupeBy"));
  const json::Value* list = param_lookup(params, "fromChannels");
  // An absent key is MissingParam. A member holding null is present but not an array, so it gets
  // the invalid message.
  if (list == nullptr) return std::unexpected(ComponentError::missing_param(kKind, "fromChannels"));
  if (!list->is_array()) {
    return std::unexpected(ComponentError::invalid_param(kKind, "fromChannels", "expected an array of channel names"));
  }
  std::vector<std::string> names;
  const json::Array& items = list->as_array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_string()) {
      return std::unexpected(
          ComponentError::invalid_param(kKind, "fromChannels", "entry " + std::to_string(i) + " is not a string"));
    }
    names.push_back(std::string(items[i].as_string()));
  }
  return make_component(DocumentJoiner{std::move(into), std::move(dedupe_by),
                                       std::make_shared<const std::vector<std::string>>(std::move(names))});
}

enum class JoinMode : std::uint8_t { Concat, Union, Interleave };

struct ListJoiner {
  std::string into;
  JoinMode mode = JoinMode::Concat;
  ChannelNames from_channels;

  runtime::Channels run(const runtime::Channels& channels) const {
    json::Array joined;
    // Round-robin over the lists, with a missing channel counting as empty. For [a,b,c] and [x]
    // the result is a, x, b, c.
    if (mode == JoinMode::Interleave) {
      std::vector<json::Array> lists;
      std::size_t longest = 0;
      for (const std::string& name : *from_channels) {
        lists.push_back(channel_list(channels, name));
        longest = std::max(longest, lists.back().size());
      }
      for (std::size_t r = 0; r < longest; ++r) {
        for (json::Array& list : lists) {
          // Elements are moved out of the local copies made by channel_list, not out of the
          // channels.
          if (r < list.size()) joined.push_back(std::move(list[r]));
        }
      }
    } else {
      for (const std::string& name : *from_channels) append_list(joined, channels, name);
      // Union compares whole items by text, so the string "1" and the number 1 collide: the union
      // of ["1"] and [1] is ["1"].
      if (mode == JoinMode::Union) joined = dedupe_values(std::move(joined), std::nullopt);
    }
    return channel_update(into, json::Value(std::move(joined)));
  }
};

BuildResult build_list_joiner(const json::Value& params) {
  constexpr std::string_view kKind = "listJoiner";
  COMPONENT_READ(into, param_required_str(kKind, params, "into"));
  COMPONENT_READ(mode_name, param_optional_str(kKind, params, "mode"));
  JoinMode mode = JoinMode::Concat;
  // An absent or null mode means concat, and the names match only exactly, including case.
  if (mode_name) {
    if (*mode_name == "concat") {
      mode = JoinMode::Concat;
    } else if (*mode_name == "union") {
      mode = JoinMode::Union;
    } else if (*mode_name == "interleave") {
      mode = JoinMode::Interleave;
    } else {
      return std::unexpected(ComponentError::invalid_param(
          kKind, "mode", "expected \"concat\", \"union\" or \"interleave\", got \"" + *mode_name + "\""));
    }
  }
  // Read after mode, so a bad mode is reported before a bad fromChannels.
  COMPONENT_READ(from_channels, param_string_array(kKind, params, "fromChannels"));
  return make_component(
      ListJoiner{std::move(into), mode, std::make_shared<const std::vector<std::string>>(std::move(from_channels))});
}

struct DocumentWriter {
  std::string store;
  std::string from;
  std::string into;
  std::optional<std::string> dedupe_by;

  runtime::Channels run(const runtime::Channels& channels) const {
    // Stored items come first. With dedupeBy, an incoming item that matches a stored one is
    // dropped and the stored one keeps its place.
    json::Array stored = channel_list(channels, store);
    append_list(stored, channels, from);
    if (dedupe_by) stored = dedupe_values(std::move(stored), dedupe_by);
    return channel_update(into, json::Value(std::move(stored)));
  }
};

BuildResult build_document_writer(const json::Value& params) {
  constexpr std::string_view kKind = "documentWriter";
  COMPONENT_READ(from, param_required_str(kKind, params, "from"));
  COMPONENT_READ(into, param_required_str(kKind, params, "into"));
  COMPONENT_READ(store, param_optional_str(kKind, params, "store"));
  COMPONENT_READ(dedupe_by, param_optional_str(kKind, params, "dedupeBy"));
  // Without store, the writer reads its own output channel, appends `from` to it and writes the
  // result back to `into`.
  std::string store_name = store ? std::move(*store) : into;
  return make_component(DocumentWriter{std::move(store_name), std::move(from), std::move(into), std::move(dedupe_by)});
}

// Each name is paired with its builder and returned through joiner_kinds. The names are the kind
// strings callers give.
constexpr KindEntry kKinds[] = {
    {"documentJoiner", &build_document_joiner},
    {"deduplicator", &build_deduplicator},
    {"listJoiner", &build_list_joiner},
    {"documentWriter", &build_document_writer},
};

}  // namespace

// The span views a static array, so it stays valid for the whole program.
std::span<const KindEntry> joiner_kinds() { return kKinds; }

}  // namespace brenvik::components
