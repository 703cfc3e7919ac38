#pragma once
// Reading JSON text into generic values.
//
// The reader's texts are fixed: "EOF while parsing a value", "EOF while parsing a list",
// "EOF while parsing an object", "EOF while parsing a string", "expected value",
// "expected ident", "expected `,` or `]`", "expected `,` or `}`", "expected `:`",
// "key must be a string", "trailing characters", "trailing comma", "invalid number",
// "number out of range", "invalid escape", "invalid unicode code point",
// "lone leading surrogate in hex escape", "unexpected end of hex escape",
// "control character (\u0000-\u001F) found while parsing a string" and
// "recursion limit exceeded"; record readers add the templates of record.hpp.
//
// Positions: lines count from 1; a column is a byte count on its line. A failure found at
// a character that was looked at but not taken (a peek) names that character's column; a
// failure found after taking a token names the column of the token's last byte.
//
// Whitespace is space, tab, line feed and carriage return only. Arrays and objects nest at
// most 127 deep (the 128th level fails). Strings must be valid UTF-8 with escapes
// resolved; surrogate-pair escapes combine and a lone surrogate escape or a raw control
// character fails. Integers without fraction or exponent are UInt (>= 0) or Int (< 0); one
// beyond the 64-bit range, "-0", and any number with a fraction or exponent is a Float.
// Repeated keys of a generic object keep the last value.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brenvik/json/value.hpp"

namespace brenvik::json {

// The most arrays and objects one read may have open at once.
inline constexpr int kMaxDepth = 127;

// Where in the text a failure was found: 1-based line, byte column on that line.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// A failed read. `message` is the bare text ("EOF while parsing a value",
// "invalid type: string \"x\", expected u32", ...); display() appends
// " at line {} column {}" when the position is known (text reads always know it; reads
// from an already-built Value never do).
struct JsonError {
  std::string message;
  std::optional<Position> position;
  std::string display() const;
};

template <class T>
using Result = std::expected<T, JsonError>;

// Reads one JSON text (whitespace around it allowed) into a Value. Arrays and objects nest
// at most 127 deep. Never recurses on the input's depth. Safe from any thread.
Result<Value> parse(std::string_view text);

}  // namespace brenvik::json
