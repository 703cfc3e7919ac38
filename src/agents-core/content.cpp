/*
 * Reads content blocks and media sources from JSON values written either as tagged objects or as
 * tag-first arrays. split_tag finds the tag and keeps the whole value, variant_index turns the tag
 * into a variant position, field_slots gathers that variant's fields by name or by position, and
 * the typed readers check each slot. A media block's "source" is read through
 * media_source_from_content, and content_blocks_from_value applies the block reader across an
 * array. Each step returns its first error at once, so a read fails on the earliest bad field.
 */
#include "brenvik/agents/content.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "brenvik/json/messages.hpp"

namespace brenvik::agents {

namespace {

using gateway::ContentBlock;
using gateway::MediaSource;

template <class T>
using Read = std::expected<T, json::JsonError>;

// The error carries only the message; its optional second member is left empty.
json::JsonError fail(std::string message) { return json::JsonError{std::move(message), std::nullopt}; }

json::JsonError wrong_type(const json::Value& found, std::string_view expected) {
  return fail(json::invalid_type_message(json::unexpected_text(found), expected));
}

// Up to three field values of one variant, by declaration position; nullptr where not given.
using Slots = std::array<const json::Value*, 3>;

// The tagged value split into its tag and its set-aside fields.
struct Tagged {
  const json::Value* tag = nullptr;
  const json::Value* whole = nullptr;  // the object, or the array
};

// The returned Tagged points into `v`, so `v` must outlive it. An empty array fails here with
// length 0, which lets field_slots assume at least one element.
Read<Tagged> split_tag(const json::Value& v, std::string_view tag_key, std::string_view what) {
  if (v.is_object()) {
    const json::Value* tag = v.find(tag_key);
    if (!tag) return std::unexpected(fail(json::missing_field_message(tag_key)));
    return Tagged{tag, &v};
  }
  if (v.is_array()) {
    if (v.as_array().empty()) return std::unexpected(fail(json::invalid_length_message(0, what)));
    return Tagged{&v.as_array().front(), &v};
  }
  return std::unexpected(wrong_type(v, what));
}

// Object form: members are looked up by exact name, others never examined. Array form: the
// elements after the tag by position; more elements than fields fail.
Read<Slots> field_slots(const json::Value& whole, std::span<const std::string_view> names) {
  // Slots start as nullptr, so a field that is not given reads as absent rather than as garbage.
  Slots slots{};
  if (whole.is_object()) {
    // Slots holds three entries, so `names` must have at most three; every caller passes one to
    // three.
    for (std::size_t i = 0; i < names.size(); ++i) slots[i] = whole.find(names[i]);
    return slots;
  }
  const json::Array& a = whole.as_array();
  // Cannot underflow, because split_tag rejected empty arrays. For example, ["url","x"] gives 1,
  // which fills slot 0 and leaves the mediaType slot null.
  const std::size_t given = a.size() - 1;
  // For example, ["url","a","b","c"] has 3 fields for 2 names and fails.
  if (given > names.size()) return std::unexpected(fail(json::invalid_length_message(a.size(), "fewer elements in array")));
  for (std::size_t i = 0; i < given; ++i) slots[i] = &a[i + 1];
  return slots;
}

// An explicit null is not absent here; it fails as a wrong type.
Read<std::string> required_string(const json::Value* v, std::string_view name) {
  if (!v) return std::unexpected(fail(json::missing_field_message(name)));
  if (!v->is_string()) return std::unexpected(wrong_type(*v, "a string"));
  return std::string(v->as_string());
}

// Absent and null both read as no value.
Read<std::optional<std::string>> optional_string(const json::Value* v) {
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(wrong_type(*v, "a string"));
  return std::optional<std::string>(v->as_string());
}

Read<std::optional<std::uint32_t>> optional_version(const json::Value* v) {
  if (!v || v->is_null()) return std::optional<std::uint32_t>{};
  // For example, 4294967296 is an unsigned integer but exceeds the u32 maximum, so it falls
  // through to the next check.
  if (v->is_uint() && v->as_uint() <= std::numeric_limits<std::uint32_t>::max()) {
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v->as_uint()));
  }
  // An out-of-range or negative integer gets an invalid-value error; a string, float or other kind
  // gets a wrong-type error.
  if (v->is_uint() || v->is_int()) return std::unexpected(fail(json::invalid_value_message(json::unexpected_text(*v), "u32")));
  return std::unexpected(wrong_type(*v, "u32"));
}

// Position in these arrays is the variant index that the switches below dispatch on, so the order
// must not change.
constexpr std::string_view kSourceKinds[] = {"artifact", "url", "base64"};
constexpr std::string_view kBlockTypes[] = {"text", "image", "audio", "file"};

// String tags must match a name exactly. Numeric tags are accepted only when `by_index` is set and
// must be below the number of names.
Read<std::size_t> variant_index(const json::Value& tag, std::span<const std::string_view> names, bool by_index) {
  if (tag.is_string()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (tag.as_string() == names[i]) return i;
    }
    return std::unexpected(fail(json::unknown_variant_message(tag.as_string(), names)));
  }
  if (by_index && tag.is_uint()) {
    if (tag.as_uint() < names.size()) return static_cast<std::size_t>(tag.as_uint());
    return std::unexpected(fail(json::invalid_value_message(json::unexpected_text(tag), "variant index 0 <= i < 3")));
  }
  return std::unexpected(wrong_type(tag, "variant identifier"));
}

}  // namespace

// Sources accept numeric tags. For example, [0,"a1",null,"image/png"] reads as an artifact with no
// version.
Read<MediaSource> media_source_from_content(const json::Value& value) {
  auto tagged = split_tag(value, "kind", "enum MediaSource");
  if (!tagged) return std::unexpected(tagged.error());
  auto index = variant_index(*tagged->tag, kSourceKinds, true);
  if (!index) return std::unexpected(index.error());

  switch (*index) {
    case 0: {
      static constexpr std::string_view kNames[] = {"artifactId", "version", "mediaType"};
      auto slots = field_slots(*tagged->whole, kNames);
      if (!slots) return std::unexpected(slots.error());
      auto id = required_string((*slots)[0], kNames[0]);
      if (!id) return std::unexpected(id.error());
      auto version = optional_version((*slots)[1]);
      if (!version) return std::unexpected(version.error());
      auto media_type = required_string((*slots)[2], kNames[2]);
      if (!media_type) return std::unexpected(media_type.error());
      return MediaSource{MediaSource::Artifact{std::move(*id), *version, std::move(*media_type)}};
    }
    case 1: {
      static constexpr std::string_view kNames[] = {"url", "mediaType"};
      auto slots = field_slots(*tagged->whole, kNames);
      if (!slots) return std::unexpected(slots.error());
      auto url = required_string((*slots)[0], kNames[0]);
      if (!url) return std::unexpected(url.error());
      auto media_type = optional_string((*slots)[1]);
      if (!media_type) return std::unexpected(media_type.error());
      return MediaSource{MediaSource::Url{std::move(*url), std::move(*media_type)}};
    }
    // Index 2, the base64 variant: both mediaType and data are required.
    default: {
      static constexpr std::string_view kNames[] = {"mediaType", "data"};
      auto slots = field_slots(*tagged->whole, kNames);
      if (!slots) return std::unexpected(slots.error());
      auto media_type = required_string((*slots)[0], kNames[0]);
      if (!media_type) return std::unexpected(media_type.error());
      auto data = required_string((*slots)[1], kNames[1]);
      if (!data) return std::unexpected(data.error());
      return MediaSource{MediaSource::Base64{std::move(*media_type), std::move(*data)}};
    }
  }
}

Read<ContentBlock> content_block_from_value(const json::Value& value) {
  auto tagged = split_tag(value, "type", "enum ContentBlock");
  if (!tagged) return std::unexpected(tagged.error());
  // Block tags must be strings; a numeric tag fails as a wrong type.
  auto index = variant_index(*tagged->tag, kBlockTypes, false);
  if (!index) return std::unexpected(index.error());

  if (*index == 0) {
    static constexpr std::string_view kNames[] = {"text"};
    auto slots = field_slots(*tagged->whole, kNames);
    if (!slots) return std::unexpected(slots.error());
    auto text = required_string((*slots)[0], kNames[0]);
    if (!text) return std::unexpected(text.error());
    return ContentBlock{ContentBlock::Text{std::move(*text)}};
  }
  // Image, audio and file blocks share the single field "source", so it is read once before
  // choosing the variant.
  static constexpr std::string_view kNames[] = {"source"};
  auto slots = field_slots(*tagged->whole, kNames);
  if (!slots) return std::unexpected(slots.error());
  // This covers an object without "source" and an array holding only the tag.
  if (!(*slots)[0]) return std::unexpected(fail(json::missing_field_message("source")));
  auto source = media_source_from_content(*(*slots)[0]);
  if (!source) return std::unexpected(source.error());
  switch (*index) {
    case 1: return ContentBlock{ContentBlock::Image{std::move(*source)}};
    case 2: return ContentBlock{ContentBlock::Audio{std::move(*source)}};
    // This covers index 3, "file".
    default: return ContentBlock{ContentBlock::File{std::move(*source)}};
  }
}

Read<std::vector<ContentBlock>> content_blocks_from_value(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(wrong_type(value, "a sequence"));
  std::vector<ContentBlock> blocks;
  // Reserving by element count avoids regrowth; on failure, the partly filled vector is discarded.
  blocks.reserve(value.size());
  for (const json::Value& element : value.as_array()) {
    auto block = content_block_from_value(element);
    if (!block) return std::unexpected(block.error());
    blocks.push_back(std::move(*block));
  }
  return blocks;
}

}  // namespace brenvik::agents
