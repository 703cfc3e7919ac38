#pragma once
// Reading one YAML document into the engine's generic JSON value.
//
// Plain scalars follow the YAML 1.2 core schema:
//   null, Null, NULL, ~ and the empty scalar     -> null
//   true, True, TRUE, false, False, FALSE        -> booleans
//   [-+]?[0-9]+, 0o[0-7]+, 0x[0-9a-fA-F]+        -> integers (non-negative: unsigned, negative:
//                                                   signed; beyond 64 bits: a float)
//   decimal fractions/exponents, [-+]?.inf, .nan -> floats (and their case variants)
//   anything else (yes, on, 1_000, -0x1F, ...)   -> strings
// Quoted and block scalars are strings. The tags !!str and ! force a string; !!null, !!bool,
// !!int and !!float force their kind and fail on text that is not of it; other tags are
// ignored. Mapping keys are always strings: a scalar key (or an alias of one) keys the
// member by its text as written, so `1: x` has the key "1". A sequence or mapping as a key
// fails, and so does a key repeated within one mapping. "<<" is an ordinary key.
//
// Aliases are resolved to the value of their anchor (shared, not copied). They are bounded:
// all aliases of one text together may stand for at most kMaxAliasExpansion values, so a
// text whose aliases multiply (a "billion laughs") fails at once instead of growing without
// bound. Nesting is capped as in the JSON reader: 127 levels, also through aliases.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brenvik/json/value.hpp"

namespace brenvik::graph {

// The most values (scalars and collections, counted after expansion) the aliases of one
// text may stand for together.
inline constexpr std::size_t kMaxAliasExpansion = 1'000'000;
// Arrays and objects may nest this deep; one level more fails with "recursion limit exceeded".
inline constexpr std::size_t kMaxYamlDepth = 127;

// A failed read. `message` is the bare text (libyaml's own problem text, or one of ours);
// display() appends " at line {} column {}" (1-based) when the position is known.
struct YamlError {
  struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
  };
  std::string message;
  std::optional<Position> position;
  std::string display() const;
};

// Reads a text that holds exactly one YAML document. An empty text, a text of comments
// only, and a text of several documents fail; "---" alone is one document holding null.
// Never recurses on the input's depth. Pure; safe from any thread.
std::expected<json::Value, YamlError> parse_yaml(std::string_view text);

}  // namespace brenvik::graph
