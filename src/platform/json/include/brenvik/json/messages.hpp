#pragma once
// The message templates of record reading, and the renderings of a value found where
// another was expected. Pure functions, safe from any thread.
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "brenvik/json/value.hpp"

namespace brenvik::json {

// How a found value is named: "null", "boolean `true`", "integer `5`",
// "floating point `2.0`", "string \"x\"" (quoted and escaped), "sequence", "map".
std::string unexpected_text(const Value& found);
// The quoted, escaped form used in "string {}": backslash escapes for \0 \t \r \n \\ \",
// \u{hex} for other unprintable code points.
std::string debug_quoted(std::string_view text);

std::string invalid_type_message(std::string_view found, std::string_view expected);   // "invalid type: {}, expected {}"
std::string invalid_value_message(std::string_view found, std::string_view expected);  // "invalid value: {}, expected {}"
std::string invalid_length_message(std::size_t index, std::string_view expected);      // "invalid length {}, expected {}"
std::string missing_field_message(std::string_view key);                                // "missing field `{}`"
std::string duplicate_field_message(std::string_view key);                              // "duplicate field `{}`"
// "unknown variant `{}`, expected {}": the names as "`a`", "`a` or `b`", or
// "one of `a`, `b`, `c`".
std::string unknown_variant_message(std::string_view given, std::span<const std::string_view> names);

}  // namespace brenvik::json
