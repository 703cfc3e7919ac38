#pragma once
// The placeholder renderer behind promptBuilder, answerBuilder and chatMessageBuilder.
// Pure function, safe from any thread.
#include <string>
#include <string_view>

#include "brenvik/json/value.hpp"

namespace brenvik::components {

// Copies `tmpl`, replacing each "{{ name }}" (the first "}}" after an opener closes it; the
// name is trimmed of White_Space) by the text form of lookup[name], or by nothing when the
// name is not there. Unclosed openers and stray braces stay as they are; no escapes, no
// nesting.
std::string render_template(std::string_view tmpl, const json::Object& lookup);

}  // namespace brenvik::components
