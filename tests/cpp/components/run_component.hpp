#pragma once
// Builds a component from JSON texts and runs it once, the way the facade does.
#include <string>
#include <string_view>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/components/factory.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik::components::testing {

inline json::Value json_of(std::string_view text) {
  auto v = json::parse(text);
  if (!v) panic("bad test JSON: " + v.error().display());
  return std::move(*v);
}

// The compact JSON of the writes, or the build error's display text.
inline std::string run(std::string_view kind, std::string_view params, std::string_view channels = "{}") {
  auto handler = build_component(kind, json_of(params));
  if (!handler) return fmt_component_error(handler.error());
  runtime::GraphState state;
  state.channels = json_of(channels).as_object();
  runtime::NodeOutput out = async::block_on((*handler)->call(std::move(state)));
  return json::write(json::Value(std::move(out.writes)));
}

}  // namespace brenvik::components::testing
