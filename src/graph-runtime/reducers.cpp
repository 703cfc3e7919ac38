// The channel reducers and the event copy of a node's writes.
#include <string>
#include <utility>

#include "executor.hpp"

namespace brenvik::runtime {

using graph::Reducer;

// Each written channel takes its declared reducer, or Replace when undeclared. Append turns a
// present non-array, non-null old value into a one-item list and adds an array write item by item:
// old 1 with write [2,[3]] gives [1,2,[3]], and an absent old value with write 4 gives [4]. Merge
// applies only to an object write: {b:3} over {a:1,b:2} gives {a:1,b:3}, a non-object old value is
// dropped, and a non-object write replaces as Replace does.
void apply_channel_writes(Channels& channels, Channels writes, const graph::GraphDefinition& definition) {
  for (auto& [name, value] : writes) {
    const auto decl = definition.channels.find(name);
    const Reducer reducer = decl == definition.channels.end() ? Reducer::Replace : decl->second.reducer;
    if (reducer == Reducer::Append) {
      json::Array list;
      if (auto it = channels.find(name); it != channels.end()) {
        json::Value old = std::move(it->second);
        if (old.is_array())
          list = std::move(old.mut_array());  // copies only when a checkpoint shares it
        else if (!old.is_null())
          list.push_back(std::move(old));
      }
      if (value.is_array()) {
        json::Array items = std::move(value.mut_array());
        list.reserve(list.size() + items.size());
        for (auto& item : items) list.push_back(std::move(item));
      } else {
        list.push_back(std::move(value));
      }
      channels.insert_or_assign(name, json::Value(std::move(list)));
    } else if (reducer == Reducer::Merge && value.is_object()) {
      json::Object merged;
      if (auto it = channels.find(name); it != channels.end() && it->second.is_object())
        merged = std::move(it->second.mut_object());
      merged.assign_all(value.as_object());
      channels.insert_or_assign(name, json::Value(std::move(merged)));
    } else {
      channels.insert_or_assign(name, std::move(value));
    }
  }
}

Channels redact_node_writes(Channels writes, const graph::GraphDefinition& definition) {
  for (auto& [name, value] : writes) {
    auto it = definition.channels.find(name);
    if (it != definition.channels.end() && it->second.noLog) value = json::Value(kRedactedNoLog);
  }
  return writes;
}

// Also hides every channel in the inherited set, even one that this graph's own definition does
// not declare noLog.
Channels redact_for(const RunningGraph& graph, Channels writes) {
  writes = redact_node_writes(std::move(writes), graph.definition());
  if (graph.inherited)
    for (auto& [name, value] : writes)
      if (graph.inherited->contains(name)) value = json::Value(kRedactedNoLog);
  return writes;
}

// The single-channel form of the rule that redact_for applies to a set of writes.
bool RunningGraph::no_log(std::string_view channel) const {
  const auto& channels = graph->definition.channels;
  if (auto it = channels.find(channel); it != channels.end() && it->second.noLog) return true;
  return inherited && inherited->contains(channel);
}

}  // namespace brenvik::runtime
