#pragma once
// The sentence splitter shared by documentSplitter and sentenceWindowSplitter. Pure function,
// safe from any thread.
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::components {

// The sentences of `s` in order, as views into it: each ends right after a ".", "!" or "?"
// (each terminator ends one by itself) or at the end of the text, trimmed of White_Space;
// empty ones are dropped. Inner whitespace and line breaks are kept.
std::vector<std::string_view> sentence_views(std::string_view s);

}  // namespace brenvik::components
