#pragma once
// Readers of content blocks and media sources from their JSON values.
//
// A block is tagged by "type" ("text", "image", "audio", "file"), a source by "kind"
// ("artifact", "url", "base64", or the index 0, 1, 2). Each may be written as an object
// (tag and fields as members, unknown members skipped unseen) or as an array (tag first,
// then the fields by position); the two forms nest freely. Reading never recurses deeper
// than a block holding a source. Pure functions, safe from any thread; the input is not
// changed. A failure carries a reader message for diagnostics only.
#include <expected>
#include <vector>

#include "brenvik/gateway/chat.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/value.hpp"

namespace brenvik::agents {

// An array of blocks, in order; the first failing element fails the whole read.
std::expected<std::vector<gateway::ContentBlock>, json::JsonError> content_blocks_from_value(
    const json::Value& value);

std::expected<gateway::ContentBlock, json::JsonError> content_block_from_value(const json::Value& value);

// The value given for a media block's "source".
std::expected<gateway::MediaSource, json::JsonError> media_source_from_content(const json::Value& value);

}  // namespace brenvik::agents
