#include "brenvik/json/messages.hpp"

#include <unicode/uchar.h>

#include <charconv>

#include "brenvik/json/writer.hpp"
#include "brenvik/text/unicode.hpp"

namespace brenvik::json {
namespace {

// Code points shown as \u{hex} inside a quoted rendering: controls, format characters,
// surrogates, private use, unassigned, separators other than the space, and combining
// marks that would attach to the quote.
bool shown_escaped(UChar32 cp) {
  // The plain space is a space separator but shows as itself; other space separators, such as the
  // no-break space, are escaped.
  if (cp == ' ') return false;
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      // Any other category shows literally unless it extends a grapheme, since a combining mark
      // would fuse with the quote before it.
      return u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Printable ASCII other than the quote and backslash is copied as is; other controls and every
    // byte from 0x7F up go on to the escapes or to decoding.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    switch (c) {
      case '\0': out += "\\0"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      default: break;
    }
    // The text is valid UTF-8 when it comes from the reader; a stray byte shows as U+FFFD.
    std::size_t next = i;
    const UChar32 cp = static_cast<UChar32>(text::decode_utf8(text, next));
    // n is the byte count the decode consumed, for example 2 for U+00E9, so i moves past the whole
    // sequence.
    const std::size_t n = next - i;
    if (shown_escaped(cp)) {
      char buf[16];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(cp), 16);
      out += "\\u{";
      out.append(buf, r.ptr);
      out += '}';
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string unexpected_text(const Value& found) {
  switch (found.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return found.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::UInt: return "integer `" + std::to_string(found.as_uint()) + "`";
    case Kind::Int: return "integer `" + std::to_string(found.as_int()) + "`";
    case Kind::Float: {
      std::string out = "floating point `";
      // A whole float keeps the writer's ".0", so 3.0 reads floating point `3.0` and stays
      // distinct from integer `3`.
      write_float_to(out, found.as_float());
      return out + "`";
    }
    case Kind::String: return "string " + debug_quoted(found.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_length_message(std::size_t index, std::string_view expected) {
  return "invalid length " + std::to_string(index) + ", expected " + std::string(expected);
}
std::string missing_field_message(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field_message(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string unknown_variant_message(std::string_view given, std::span<const std::string_view> names) {
  std::string out = "unknown variant `" + std::string(given) + "`, ";
  // The wording follows the count: none gives "there are no variants", one gives `a`, two give `a`
  // or `b`, and three or more give one of `a`, `b`, `c`.
  if (names.empty()) return out + "there are no variants";
  out += "expected ";
  if (names.size() == 1) return out + "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

}  // namespace brenvik::json
