/*
 * Runs one component handler once, outside any graph. Params and channels are parsed first, then
 * the component is built from `kind` and params, then it is called on a state made up here whose
 * channels are the parsed object. The handler's writes come back as JSON. Each step that fails
 * returns its message, and later steps do not run.
 */
#include "brenvik/core/component_run.hpp"

#include <utility>

#include "brenvik/async/scheduler.hpp"
#include "brenvik/components/factory.hpp"
#include "brenvik/json/reader.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik::core {

OpResult run_component(std::string_view kind, std::string_view params_json, std::string_view channels_json) {
  auto params = json::parse(params_json);
  if (!params) return std::unexpected("invalid params JSON: " + params.error().display());
  auto channels = json::parse(channels_json);
  if (!channels) return std::unexpected("invalid channels JSON: " + channels.error().display());
  // The object is needed because its members are moved into state.channels below.
  if (!channels->is_object()) return std::unexpected(std::string("channels must be a JSON object"));

  auto handler = components::build_component(kind, *params);
  if (!handler) {
    return std::unexpected("component '" + std::string(kind) + "': " + components::fmt_component_error(handler.error()));
  }

  runtime::GraphState state;
  state.runId = "run-component";
  state.graphId = "component";
  state.currentNodeId = "component";
  state.status = runtime::GraphStatus::Running;
  // The parsed channels document is not touched again, so moving its object out is allowed.
  state.channels = std::move(channels->mut_object());  // the parsed document is its only holder
  state.version = 0;
  state.createdAt = "0";
  state.updatedAt = "0";

  // block_on waits here until the handler's call finishes.
  runtime::NodeOutput output = async::block_on((*handler)->call(std::move(state)));
  // An output that carries an error is reported as a failure, and its writes are dropped.
  if (output.error) return std::unexpected("component '" + std::string(kind) + "' failed: " + *output.error);
  return json::write(json::Value(std::move(output.writes)));
}

}  // namespace brenvik::core
