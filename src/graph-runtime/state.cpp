// Run records: node outputs, runtime error texts and the JSON form of a run state.
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "brenvik/runtime/state.hpp"

namespace brenvik::runtime {

// Moves the writes into a default-constructed NodeOutput, so every other member keeps the value
// that default construction gives it.
NodeOutput node_output_from_writes(Channels writes) {
  NodeOutput out;
  out.writes = std::move(writes);
  return out;
}

// The subject goes in single quotes: NoCheckpoint with subject r1 reads "no checkpoint found for
// run 'r1'". The fallback text is returned only for a kind outside the listed cases.
std::string GraphRuntimeError::display() const {
  const std::string q = "'" + subject + "'";
  switch (kind) {
    case Kind::NodeNotDeclared: return "node " + q + " is not declared in graph";
    case Kind::NoNodeHandler: return "no node handler registered for " + q;
    case Kind::NoCheckpoint: return "no checkpoint found for run " + q;
    case Kind::RecursionLimitExceeded: return "recursion limit exceeded for run " + q;
    case Kind::MissingSubgraphId:
      return "subgraph node " + q + " has no subgraphId / the subgraph is not registered";
    case Kind::SubgraphNotRegistered: return "subgraph " + q + " is not registered with the runtime";
    case Kind::SubgraphFailed: return "subgraph " + q + " failed";
  }
  return "unknown graph runtime error";
}

namespace {

// Position i is the name of the GraphStatus whose underlying value is i, both when reading and
// when writing, so reordering this list changes how every status is spelled.
constexpr std::array<std::string_view, 5> kStatusNames = {"idle", "running", "suspended", "completed", "failed"};

// Exact, case-sensitive linear search: "completed" finds its status, while "Completed" gives
// nullopt.
std::optional<GraphStatus> status_named(std::string_view s) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i)
    if (kStatusNames[i] == s) return static_cast<GraphStatus>(i);
  return std::nullopt;
}

// One member of the state's JSON form; `index` follows the array form's order.
enum Field : std::size_t { kRunId, kGraphId, kCurrentNodeId, kStatus, kChannels, kVersion, kCheckpointId, kCreatedAt, kUpdatedAt, kFieldCount };
// Indexed by Field, so the order here is both the array form's order and the order in which
// missing fields are checked.
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "runId", "graphId", "currentNodeId", "status", "channels", "version", "checkpointId", "createdAt", "updatedAt"};

// Sets one field of `state` from `v`; an error text when `v` has the wrong kind.
std::expected<void, std::string> read_field(GraphState& state, std::size_t field, const json::Value& v) {
  // The error names the field, e.g. "`graphId` must be a string"; state is left unchanged on that
  // path.
  const auto text = [&](std::string& out) -> std::expected<void, std::string> {
    if (!v.is_string()) {
      std::string message = "`";
      message.append(kFieldNames[field]).append("` must be a string");
      return std::unexpected(std::move(message));
    }
    out = v.as_string();
    return {};
  };
  switch (field) {
    case kRunId: return text(state.runId);
    case kGraphId: return text(state.graphId);
    case kCurrentNodeId: return text(state.currentNodeId);
    case kCreatedAt: return text(state.createdAt);
    case kUpdatedAt: return text(state.updatedAt);
    case kStatus: {
      // Accepts either a plain name or the one-member object form; the error text is passed
      // through as it is.
      auto s = graph_status_from_value(v);
      if (!s) return std::unexpected(s.error());
      state.status = *s;
      return {};
    }
    case kChannels:
      if (!v.is_object()) return std::unexpected("`channels` must be an object");
      // The whole object is copied into channels; its members are not checked here.
      state.channels = v.as_object();
      return {};
    case kVersion:
      // Integers only: negative numbers and anything written as a float are refused.
      if (!v.is_uint()) return std::unexpected("`version` must be an unsigned integer");
      state.version = v.as_uint();
      return {};
    case kCheckpointId:
      // Null clears any earlier value, so null and an absent member both leave no checkpoint.
      if (v.is_null()) {
        state.checkpointId.reset();
        return {};
      }
      if (!v.is_string()) return std::unexpected("`checkpointId` must be a string or null");
      state.checkpointId = v.as_string();
      return {};
    default: return std::unexpected("unknown field");
  }
}

}  // namespace

json::Value graph_status_to_value(GraphStatus status) {
  const auto i = static_cast<std::size_t>(status);
  // A status outside the table is written as "idle" rather than failing.
  return json::Value(std::string(i < kStatusNames.size() ? kStatusNames[i] : "idle"));
}

json::Value graph_status_to_json_value(GraphStatus status) { return graph_status_to_value(status); }

std::expected<GraphStatus, std::string> graph_status_from_value(const json::Value& value) {
  if (value.is_string()) {
    if (auto s = status_named(value.as_string())) return *s;
    return std::unexpected("unknown status `" + std::string(value.as_string()) + "`");
  }
  // Object form: {"failed": null} reads as failed. {"failed": 1}, an unknown key or two members
  // all produce the same error.
  if (value.is_object()) {
    const auto& o = value.as_object();
    if (o.size() == 1 && o.begin()->second.is_null())
      if (auto s = status_named(o.begin()->first)) return *s;
    return std::unexpected(std::string("a status object must have one status member with the value null"));
  }
  return std::unexpected(std::string("a status must be a string"));
}

json::Value error_category_to_json_value(ErrorCategory category) {
  switch (category) {
    case ErrorCategory::Transient: return json::Value("transient");
    case ErrorCategory::Permanent: return json::Value("permanent");
    // Any category other than the two named ones is written as "unknown".
    default: return json::Value("unknown");
  }
}

json::Value graph_state_to_value(const GraphState& state) {
  json::Object o;
  o.emplace("runId", state.runId);
  o.emplace("graphId", state.graphId);
  o.emplace("currentNodeId", state.currentNodeId);
  o.emplace("status", graph_status_to_value(state.status));
  o.emplace("channels", json::Value(state.channels));
  o.emplace("version", json::Value(static_cast<unsigned long long>(state.version)));
  // Written only when set; the reader treats this member as the one optional field, so an omitted
  // value still round-trips as empty.
  if (state.checkpointId) o.emplace("checkpointId", *state.checkpointId);
  o.emplace("createdAt", state.createdAt);
  o.emplace("updatedAt", state.updatedAt);
  return json::Value(std::move(o));
}

std::expected<GraphState, std::string> graph_state_from_value(json::Value value) {
  GraphState state;
  if (value.is_object()) {
    std::array<bool, kFieldCount> seen{};
    for (const auto& [key, member] : value.as_object()) {
      std::size_t field = kFieldCount;
      // Field names are distinct, so at most one index matches even without an early exit.
      for (std::size_t i = 0; i < kFieldCount; ++i)
        if (kFieldNames[i] == key) field = i;
      if (field == kFieldCount) continue;  // unknown members are skipped
      // The first member with the wrong kind ends the parse with that member's error.
      if (auto r = read_field(state, field, member); !r) return std::unexpected(r.error());
      seen[field] = true;
    }
    // Every field except checkpointId must have been seen; only the first missing one, in
    // kFieldNames order, is reported.
    for (std::size_t i = 0; i < kFieldCount; ++i)
      if (!seen[i] && i != kCheckpointId) {
        std::string message = "missing field `";
        message.append(kFieldNames[i]).append("`");
        return std::unexpected(std::move(message));
      }
    return state;
  }
  if (value.is_array()) {
    const auto& a = value.as_array();
    // Positional form: all nine values are required, with checkpointId as null when there is none,
    // so eight elements gives "invalid length 8, expected 9".
    if (a.size() != kFieldCount)
      return std::unexpected("invalid length " + std::to_string(a.size()) + ", expected 9");
    for (std::size_t i = 0; i < kFieldCount; ++i)
      if (auto r = read_field(state, i, a[i]); !r) return std::unexpected(r.error());
    return state;
  }
  return std::unexpected(std::string("a graph state must be an object or an array"));
}

}  // namespace brenvik::runtime
