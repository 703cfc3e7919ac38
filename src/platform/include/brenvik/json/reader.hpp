#pragma once
// Reading JSON text into generic values.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brenvik/json/value.hpp"

namespace brenvik::json {

// Where in the text a failure was found: 1-based line, 1-based column.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
};

// A failed read. `message` is the bare text ("EOF while parsing a value",
// "invalid type: string \"x\", expected u32", ...); display() appends
// " at line {} column {}" when the position is known.
struct JsonError {
  std::string message;
  std::optional<Position> position;
  std::string display() const;
};

// Reads one JSON text (whitespace around it allowed) into a Value. Arrays and objects nest
// at most 127 deep. Never recurses on the input's depth. Safe from any thread.
std::expected<Value, JsonError> parse(std::string_view text);

}  // namespace brenvik::json
