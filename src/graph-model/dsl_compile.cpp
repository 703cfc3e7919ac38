// The DSL checks, the lowering into a GraphDefinition, the compile error and the compiler.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "brenvik/graph/dsl.hpp"
#include "brenvik/graph/yaml.hpp"
#include "brenvik/text/unicode.hpp"
#include "id_index.hpp"

namespace brenvik::graph {
namespace {

// Bundles the four parts into a DslIssue. The message is moved in and the location is copied.
DslIssue issue(std::string message, const SourceLocation& location, DslSeverity severity, DslIssueCode code) {
  return DslIssue{std::move(message), location, severity, code};
}

// Separators go only between parts, so an empty list gives an empty string and one part comes back
// as it is.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// True when a cycle is reachable from a declared node. `targets` lists the ends of the edges
// leaving id number i at offsets [first[i], first[i + 1]). The depth-first walk keeps its path
// on the heap: graphs are input, and a long chain must not become deep native recursion.
bool reaches_cycle(std::uint32_t declared, const std::vector<std::uint32_t>& first,
                   const std::vector<std::uint32_t>& targets) {
  // Each id number is either unseen, on the current path, or done, meaning every edge from it was
  // followed and no cycle was found.
  enum : std::uint8_t { kUnseen, kOnPath, kDone };
  // `first` holds one more offset than there are id numbers, so its size minus one is the id
  // count.
  std::vector<std::uint8_t> state(first.size() - 1, kUnseen);
  struct Step {
    std::uint32_t id;
    std::uint32_t next;  // offset of the next edge to follow
  };
  std::vector<Step> path;
  // Walks start only at declared nodes, but they may go on into edge ends that name no node. A
  // cycle whose ids are reached by no edge from a declared node is not reported.
  for (std::uint32_t start = 0; start < declared; ++start) {
    if (state[start] != kUnseen) continue;
    state[start] = kOnPath;
    path.push_back(Step{start, first[start]});
    while (!path.empty()) {
      Step& top = path.back();
      // The top of the path follows its next unfollowed edge. Once it has none left, it is marked
      // done and popped, so each id is walked at most once and each edge is followed at most once.
      if (top.next < first[top.id + 1]) {
        std::uint32_t target = targets[top.next++];
        if (state[target] == kOnPath) return true;  // back into the current path; a self-loop counts
        // A done id has already been shown to lead to no cycle, so it is skipped rather than
        // walked again.
        if (state[target] == kDone) continue;
        state[target] = kOnPath;
        path.push_back(Step{target, first[target]});
        continue;
      }
      state[top.id] = kDone;
      path.pop_back();
    }
  }
  return false;
}

}  // namespace

std::string fmt_source_location(const SourceLocation& location) {
  return location.file + ":" + std::to_string(location.line) + ":" + std::to_string(location.column);
}

std::vector<DslIssue> check_dsl_graph(const DslGraph& graph) {
  std::vector<DslIssue> issues;
  // Every id numbered once: the nodes' first, so that a number below `declared` is a node's,
  // then the edge ends that name no node. The walk for cycles runs on those numbers.
  IdIndex ids(graph.nodes.size() + 1);
  for (const DslNode& n : graph.nodes) ids.add(n.id);
  const auto declared = static_cast<std::uint32_t>(ids.size());

  // Only a number below `declared` belongs to a node. An id that was never added comes back as
  // kNone.
  std::uint32_t entry = ids.find(graph.entryNodeId);
  if (entry == IdIndex::kNone || entry >= declared) {
    issues.push_back(issue("Entry node '" + graph.entryNodeId + "' does not exist.", graph.location, DslSeverity::Error,
                           DslIssueCode::MissingEntryNode));
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
  ends.reserve(graph.edges.size());
  for (const DslEdge& e : graph.edges) {
    // `add` gives the id's number whether it is new or already known, so an end that names no node
    // still gets a number at or above `declared` and a place in the walk's arrays.
    std::uint32_t from = ids.add(e.from).first;
    std::uint32_t to = ids.add(e.to).first;
    ends.emplace_back(from, to);
    // One issue is raised per edge, even when both of its ends are unknown.
    if (from >= declared || to >= declared) {
      issues.push_back(issue("Edge '" + e.id + "' references unknown nodes.", e.location, DslSeverity::Error,
                             DslIssueCode::UnknownEdgeNodes));
    }
    // A condition made only of white space counts as empty. An edge with no condition at all
    // raises nothing here.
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

  // The edges grouped by their start, in edge order within a group.
  std::vector<std::uint32_t> first(ids.size() + 1, 0);
  // Counting sort: each edge adds one at its start's number plus one, and the prefix sums then
  // turn these counts into offsets. For example, the edges (0,1), (0,2) and (1,0) over three ids
  // give counts [0,2,1,0], then offsets [0,2,3,3], and targets [1,2,0].
  for (const auto& [from, to] : ends) ++first[from + 1];
  for (std::size_t i = 1; i < first.size(); ++i) first[i] += first[i - 1];
  std::vector<std::uint32_t> targets(ends.size());
  // Each group's next free slot starts at its offset, so edges land in the order they were
  // written.
  std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
  for (const auto& [from, to] : ends) targets[fill[from]++] = to;

  // This is only a warning, so keep_dsl_errors drops it and it never stops compile_graph_dsl.
  if (reaches_cycle(declared, first, targets) && !graph.recursionLimit) {
    issues.push_back(issue("Graph contains cycles but recursionLimit is missing.", graph.location, DslSeverity::Warning,
                           DslIssueCode::CycleWithoutLimit));
  }
  return issues;
}

std::vector<DslIssue> keep_dsl_errors(std::vector<DslIssue> issues) {
  // Only warnings are removed; every issue of any other severity stays, in its original order.
  std::erase_if(issues, [](const DslIssue& i) { return i.severity == DslSeverity::Warning; });
  return issues;
}

GraphDefinition lower_dsl_graph(const DslGraph& graph) {
  GraphDefinition def;
  def.id = graph.id;
  def.version = graph.version;
  def.name = graph.name;
  def.recursionLimit = graph.recursionLimit;
  // insert_or_assign lets a later channel with the same name replace an earlier one.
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
    // The type depends on the `conditional` flag alone, so a condition text is still copied onto a
    // default edge.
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
  // Each message ends with its location in parentheses, e.g. "Edge 'e1' references unknown nodes.
  // (graph.yaml:1:1)".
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
  // Whatever is neither Parse nor Dsl is read here as Structural.
  const auto& s = std::get<GraphCompileError::Structural>(error);
  return "graph structural validation failed: " + join(validation_error_messages(s.findings), "; ");
}

// The stages run in this order: parse, read, DSL checks, lowering, then structural validation. The
// first stage that fails returns its error, and warnings neither stop the compile nor come back
// with the result.
std::expected<GraphDefinition, GraphCompileError> compile_graph_dsl(std::string_view yaml) {
  auto value = parse_yaml(yaml);
  if (!value) return std::unexpected(GraphCompileError{GraphCompileError::Parse{value.error().display()}});
  // The source name is fixed, so every location in an error names graph.yaml.
  DslGraph graph = read_dsl_graph(*value, "graph.yaml");
  std::vector<DslIssue> errors = keep_dsl_errors(check_dsl_graph(graph));
  if (!errors.empty()) return std::unexpected(GraphCompileError{GraphCompileError::Dsl{std::move(errors)}});
  GraphDefinition def = lower_dsl_graph(graph);
  std::vector<ValidationError> findings = validate_graph_structure(def);
  if (!findings.empty()) return std::unexpected(GraphCompileError{GraphCompileError::Structural{std::move(findings)}});
  return def;
}

}  // namespace brenvik::graph
