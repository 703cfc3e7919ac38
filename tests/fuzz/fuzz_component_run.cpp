// One component run on its own: the first byte picks the kind, the rest up to the first NUL
// byte is the params JSON and what follows it the channels JSON ("{}" when there is no NUL).
// Every input either fails with a non-empty, valid UTF-8 message or yields a JSON object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brenvik/components/factory.hpp"
#include "brenvik/core/component_run.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/text/unicode.hpp"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  if (size == 0) return 0;
  const auto& kinds = components::kComponentKinds;
  std::string_view kind = kinds[data[0] % kinds.size()];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view params = rest;
  std::string_view channels = "{}";
  if (auto nul = rest.find('\0'); nul != std::string_view::npos) {
    params = rest.substr(0, nul);
    channels = rest.substr(nul + 1);
  }
  auto out = core::run_component(kind, params, channels);
  if (!out) {
    check(!out.error().empty());
    check(text::is_valid_utf8(out.error()));
    return 0;
  }
  check(text::is_valid_utf8(*out));
  auto v = json::parse(*out);
  check(v.has_value() && v->is_object());
  return 0;
}
