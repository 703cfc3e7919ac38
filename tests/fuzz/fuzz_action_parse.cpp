// The agent's text-action parser, on the text after "ACTION: ". It never fails: the tool name
// is the start of the text (leading White_Space dropped) up to the first White_Space, and the
// arguments are the rest read as JSON when it reads, else {}; they always read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "brenvik/agents/react.hpp"
#include "brenvik/text/unicode.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  using fuzz::check;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  agents::ParsedAction action = agents::parse_action(text);
  fuzz::check_reads_back(action.arguments);

  std::string_view rest = text::trim_start(text);
  check(rest.starts_with(action.tool));
  for (std::size_t i = 0; i < action.tool.size();) check(!text::is_white_space(text::decode_utf8(action.tool, i)));
  if (text::is_valid_utf8(text)) check(text::is_valid_utf8(action.tool));

  // What follows the name: nothing, or one White_Space character and the arguments text.
  std::string_view after = rest.substr(action.tool.size());
  json::Value expected = json::Value::object();
  if (!after.empty()) {
    std::size_t i = 0;
    check(text::is_white_space(text::decode_utf8(after, i)));
    std::string_view arguments = text::trim(after.substr(i));
    if (auto parsed = json::parse(arguments); parsed && !arguments.empty()) expected = std::move(*parsed);
  }
  check(action.arguments == expected);
  return 0;
}
