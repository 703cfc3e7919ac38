#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <climits>
#include <memory>

#include "brenvik/platform/panic.hpp"
#include "brenvik/text/case.hpp"

namespace brenvik::text {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* m) const noexcept { ucasemap_close(m); }
};

// One root-locale case map for the process; ICU allows concurrent use of a const map.
const UCaseMap* root_case_map() {
  static const std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status) || m == nullptr) panic("cannot open the ICU root case map");
    return std::unique_ptr<UCaseMap, CaseMapCloser>(m);
  }();
  return map.get();
}

// ICU lengths are 32-bit: longer texts are mapped in pieces of at most this many bytes.
constexpr std::size_t kIcuChunk = INT32_MAX / 4;

using Utf8Mapper = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

void map_piece(Utf8Mapper mapper, std::string_view piece, std::string& out) {
  if (piece.empty()) return;
  const auto len = static_cast<int32_t>(piece.size());
  // A first guess that fits nearly every text; ICU reports the exact size otherwise.
  std::string buf(piece.size() + piece.size() / 2 + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = mapper(root_case_map(), buf.data(), static_cast<int32_t>(buf.size()), piece.data(), len, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    buf.assign(static_cast<std::size_t>(n), '\0');
    status = U_ZERO_ERROR;
    n = mapper(root_case_map(), buf.data(), n, piece.data(), len, &status);
  }
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) panic("ICU case mapping failed");
  out.append(buf.data(), static_cast<std::size_t>(n));
}

std::string map_text(Utf8Mapper mapper, std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // ICU lengths are 32-bit; cut very large texts at code-point starts.
  constexpr std::size_t kChunk = kIcuChunk;
  while (s.size() > kChunk) {
    std::size_t cut = kChunk;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    map_piece(mapper, s.substr(0, cut), out);
    s.remove_prefix(cut);
  }
  map_piece(mapper, s, out);
  return out;
}

}  // namespace

bool is_alphabetic(char32_t cp) noexcept { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t cp) noexcept {
  const int8_t t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string to_lower(std::string_view s) {
  // ASCII maps to ASCII one byte for one byte, with no context rule in the root locale.
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  if (i == s.size()) {
    std::string out(s);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    return out;
  }
  return map_text(&ucasemap_utf8ToLower, s);
}

void to_lower_into(std::string_view s, std::string& out) {
  if (s.size() > kIcuChunk) {
    out = to_lower(s);
    return;
  }
  // A first guess that fits nearly every text; `out` keeps its capacity from call to call.
  out.resize(s.size() + s.size() / 2 + 16);
  const auto len = static_cast<int32_t>(s.size());
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                                   s.data(), len, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(n));
    status = U_ZERO_ERROR;
    n = ucasemap_utf8ToLower(root_case_map(), out.data(), n, s.data(), len, &status);
  }
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) panic("ICU case mapping failed");
  out.resize(static_cast<std::size_t>(n));
}
std::string to_upper(std::string_view s) { return map_text(&ucasemap_utf8ToUpper, s); }

}  // namespace brenvik::text
