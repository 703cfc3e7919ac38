#pragma once
// Unicode character properties and full case mappings beyond the White_Space layer of
// unicode.hpp, from ICU with the root locale (never the process locale). Pure functions, safe
// from any thread.
#include <string>
#include <string_view>

namespace brenvik::text {

// The Unicode Alphabetic property.
bool is_alphabetic(char32_t cp) noexcept;
// General category Nd, Nl or No.
bool is_numeric(char32_t cp) noexcept;
inline bool is_alphanumeric(char32_t cp) noexcept { return is_alphabetic(cp) || is_numeric(cp); }

// The full lower- / upper-case mapping of the whole text (one character may become several;
// Final_Sigma applies in lower-casing). `s` should be valid UTF-8.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// to_lower of `s` written over `out`, reusing its capacity (no allocation once it is large enough).
void to_lower_into(std::string_view s, std::string& out);

}  // namespace brenvik::text
