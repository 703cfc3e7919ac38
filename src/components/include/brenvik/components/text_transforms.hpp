#pragma once
// Tag stripping shared by textCleaner and htmlToText. Pure function, safe from any thread.
#include <string>
#include <string_view>

namespace brenvik::components {

// `s` without its tags: "<" starts a tag, ">" ends one, and both are always dropped (a stray
// ">" too); characters inside a tag are dropped, so an unclosed "<" drops the rest. No
// knowledge of quotes, comments or entities.
std::string strip_tags(std::string_view s);

}  // namespace brenvik::components
