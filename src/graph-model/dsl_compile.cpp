// The DSL checks, the lowering into a GraphDefinition, the compile error and the compiler.
#include <string>
#include <utility>

#include "brenvik/graph/dsl.hpp"
#include "brenvik/graph/yaml.hpp"
#include "brenvik/text/unicode.hpp"

namespace brenvik::graph {
namespace {

DslIssue issue(std::string message, const SourceLocation& location, DslSeverity severity, DslIssueCode code) {
  return DslIssue{std::move(message), location, severity, code};
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string fmt_source_location(const SourceLocation& location) {
  return location.file + ":" + std::to_string(location.line) + ":" + std::to_string(location.column);
}

bool has_cycle_from(std::string_view id, const DslAdjacency& adjacency, DslIdSet& visiting, DslIdSet& visited) {
  if (visiting.contains(id)) return true;  // back into the current path; a self-loop counts
  if (visited.contains(id)) return false;
  // The depth-first walk keeps its path on the heap: graphs are input, and a long chain
  // must not become deep native recursion.
  struct Step {
    std::string_view id;
    const std::vector<std::string_view>* targets;  // null for ids that are not declared nodes
    std::size_t next;
  };
  auto targets_of = [&](std::string_view n) {
    auto it = adjacency.find(n);
    return it == adjacency.end() ? nullptr : &it->second;
  };
  std::vector<Step> path;
  visiting.insert(id);
  path.push_back(Step{id, targets_of(id), 0});
  while (!path.empty()) {
    Step& top = path.back();
    if (top.targets && top.next < top.targets->size()) {
      std::string_view target = (*top.targets)[top.next++];
      if (visiting.contains(target)) return true;
      if (visited.contains(target)) continue;
      visiting.insert(target);
      path.push_back(Step{target, targets_of(target), 0});
      continue;
    }
    visiting.erase(top.id);
    visited.insert(top.id);
    path.pop_back();
  }
  return false;
}

std::vector<DslIssue> check_dsl_graph(const DslGraph& graph) {
  std::vector<DslIssue> issues;
  DslIdSet node_ids;
  node_ids.reserve(graph.nodes.size());
  for (const DslNode& n : graph.nodes) node_ids.insert(n.id);

  if (!node_ids.contains(graph.entryNodeId)) {
    issues.push_back(issue("Entry node '" + graph.entryNodeId + "' does not exist.", graph.location, DslSeverity::Error,
                           DslIssueCode::MissingEntryNode));
  }
  for (const DslEdge& e : graph.edges) {
    if (!node_ids.contains(e.from) || !node_ids.contains(e.to)) {
      issues.push_back(issue("Edge '" + e.id + "' references unknown nodes.", e.location, DslSeverity::Error,
                             DslIssueCode::UnknownEdgeNodes));
    }
    if (e.condition && text::trim(e.condition->text).empty()) {
      issues.push_back(issue("Edge '" + e.id + "' has an empty condition.", e.condition->location, DslSeverity::Error,
                             DslIssueCode::EmptyCondition));
    }
  }
  for (const DslNode& n : graph.nodes) {
    if (n.type == NodeType::Subgraph && !n.graph) {
      issues.push_back(issue("Subgraph node '" + n.id + "' requires a graph reference.", n.location, DslSeverity::Error,
                             DslIssueCode::MissingGraphReference));
    }
  }

  DslAdjacency adjacency;
  adjacency.reserve(graph.nodes.size());
  for (const DslNode& n : graph.nodes) adjacency.try_emplace(n.id);
  for (const DslEdge& e : graph.edges) adjacency[e.from].push_back(e.to);
  DslIdSet visiting;
  DslIdSet visited;
  bool cycle = false;
  for (const DslNode& n : graph.nodes) {
    if (has_cycle_from(n.id, adjacency, visiting, visited)) {
      cycle = true;
      break;
    }
  }
  if (cycle && !graph.recursionLimit) {
    issues.push_back(issue("Graph contains cycles but recursionLimit is missing.", graph.location, DslSeverity::Warning,
                           DslIssueCode::CycleWithoutLimit));
  }
  return issues;
}

std::vector<DslIssue> keep_dsl_errors(std::vector<DslIssue> issues) {
  std::erase_if(issues, [](const DslIssue& i) { return i.severity == DslSeverity::Warning; });
  return issues;
}

GraphDefinition lower_dsl_graph(const DslGraph& graph) {
  GraphDefinition def;
  def.id = graph.id;
  def.version = graph.version;
  def.name = graph.name;
  def.recursionLimit = graph.recursionLimit;
  for (const auto& [name, c] : graph.channels) {
    ChannelDefinition channel;
    channel.type = c.type;
    channel.reducer = c.reducer;
    channel.default_ = c.default_value;
    channel.noLog = false;
    def.channels.insert_or_assign(name, std::move(channel));
  }
  def.nodes.reserve(graph.nodes.size());
  for (const DslNode& n : graph.nodes) {
    NodeDefinition& node = def.nodes.emplace_back();
    node.id = n.id;
    node.type = n.type;
    node.label = n.label;
    // The version of a reference is dropped; only its name says which graph runs.
    if (n.graph) node.subgraphId = n.graph->name;
  }
  def.edges.reserve(graph.edges.size());
  for (const DslEdge& e : graph.edges) {
    EdgeDefinition edge;
    edge.id = e.id;
    edge.from = e.from;
    edge.to = e.to;
    edge.type = e.conditional ? EdgeType::Conditional : EdgeType::Default;
    if (e.condition) edge.condition = e.condition->text;
    def.edges.push_back(std::move(edge));
  }
  def.entryNodeId = graph.entryNodeId;
  return def;
}

std::vector<std::string> dsl_issue_messages(const std::vector<DslIssue>& issues) {
  std::vector<std::string> out;
  out.reserve(issues.size());
  for (const DslIssue& i : issues) out.push_back(i.message + " (" + fmt_source_location(i.location) + ")");
  return out;
}

std::vector<std::string> validation_error_messages(const std::vector<ValidationError>& findings) {
  std::vector<std::string> out;
  out.reserve(findings.size());
  for (const ValidationError& f : findings) out.push_back(f.message);
  return out;
}

std::string GraphCompileError::display() const {
  if (const auto* p = std::get_if<GraphCompileError::Parse>(&error)) return "failed to parse graph YAML: " + p->message;
  if (const auto* d = std::get_if<GraphCompileError::Dsl>(&error)) {
    return "graph DSL validation failed: " + join(dsl_issue_messages(d->issues), "; ");
  }
  const auto& s = std::get<GraphCompileError::Structural>(error);
  return "graph structural validation failed: " + join(validation_error_messages(s.findings), "; ");
}

std::expected<GraphDefinition, GraphCompileError> compile_graph_dsl(std::string_view yaml) {
  auto value = parse_yaml(yaml);
  if (!value) return std::unexpected(GraphCompileError{GraphCompileError::Parse{value.error().display()}});
  DslGraph graph = read_dsl_graph(*value, "graph.yaml");
  std::vector<DslIssue> errors = keep_dsl_errors(check_dsl_graph(graph));
  if (!errors.empty()) return std::unexpected(GraphCompileError{GraphCompileError::Dsl{std::move(errors)}});
  GraphDefinition def = lower_dsl_graph(graph);
  std::vector<ValidationError> findings = validate_graph_structure(def);
  if (!findings.empty()) return std::unexpected(GraphCompileError{GraphCompileError::Structural{std::move(findings)}});
  return def;
}

}  // namespace brenvik::graph
