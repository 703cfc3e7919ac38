#pragma once
// Compact JSON writing: no spaces or line breaks, object keys in byte order, floats as the
// shortest text that reads back to the same double (with ".0" on whole values), non-finite
// floats as null.
#include <string>
#include <string_view>

#include "brenvik/json/value.hpp"

namespace brenvik::json {

// The compact text of `v`.
std::string write(const Value& v);
// Appends the compact text of `v` to `out`.
void write_to(std::string& out, const Value& v);
// Appends `s` as a quoted, escaped JSON string to `out`.
void write_string_to(std::string& out, std::string_view s);
// Appends the float `d` as written inside values (1.0, 1.5e-7, null for non-finite).
void write_float_to(std::string& out, double d);

}  // namespace brenvik::json
