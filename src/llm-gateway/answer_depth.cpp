#include "answer_depth.hpp"

#include <cstring>

#include "brenvik/json/reader.hpp"
#include "brenvik/text/unicode.hpp"

namespace brenvik::gateway {

namespace {

// The reader's position of the byte at `offset`: 1-based line, 1-based byte column.
json::Position position_of(std::string_view text, std::size_t offset) {
  const text::LinePosition pos = text::line_position(text, offset);
  return json::Position{pos.line, pos.bytes_into_line + 1};
}

}  // namespace

std::optional<json::JsonError> answer_too_deep(std::string_view body) {
  const char* data = body.data();
  const std::size_t size = body.size();
  int depth = 0;
  for (std::size_t i = 0; i < size; ++i) {
    switch (data[i]) {
      case '"': {
        // To the closing quote: one preceded by an even run of backslashes (none included).
        for (;;) {
          const void* hit = std::memchr(data + i + 1, '"', size - i - 1);
          if (hit == nullptr) return std::nullopt;  // an unterminated string: not JSON
          i = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
          std::size_t slashes = 0;
          while (data[i - 1 - slashes] == '\\') ++slashes;
          if (slashes % 2 == 0) break;
        }
        break;
      }
      case '[':
      case '{':
        if (++depth > json::kMaxDepth)
          return json::JsonError{"recursion limit exceeded", position_of(body, i)};
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace brenvik::gateway
