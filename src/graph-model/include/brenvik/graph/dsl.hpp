#pragma once
// The graph DSL compiler: a YAML document in the graph DSL to a validated GraphDefinition.
//
// Compiling is YAML parse -> read_dsl_graph (never fails) -> check_dsl_graph ->
// lower_dsl_graph -> validate_graph_structure, and reports one kind of failure per call as
// a GraphCompileError. Every function here is pure and may be called from any thread;
// all data a call builds belongs to its caller.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "brenvik/graph/records.hpp"
#include "brenvik/graph/validation.hpp"
#include "brenvik/json/value.hpp"

namespace brenvik::graph {

// Where an item was written. The YAML is read into a JSON value that keeps no positions, so
// every location is the source name with line 1, column 1.
struct SourceLocation {
  std::string file;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

// "{file}:{line}:{column}", e.g. graph.yaml:1:1.
std::string fmt_source_location(const SourceLocation& location);

// A reference to another graph, written "name@version".
struct SubgraphRef {
  std::string name;
  std::string version;
};

struct DslCondition {
  std::string text;  // exactly as written, not trimmed
  SourceLocation location;
};

struct DslNode {
  std::string id;
  std::string label;
  NodeType type = NodeType::Action;
  std::optional<SubgraphRef> graph;
  SourceLocation location;
};

struct DslEdge {
  std::string id;
  std::string from;
  std::string to;
  std::optional<DslCondition> condition;
  bool conditional = false;
  SourceLocation location;
};

struct DslChannel {
  std::string type = "unknown";
  Reducer reducer = Reducer::Replace;
  std::optional<json::Value> default_value;  // a YAML null default is present and null
  SourceLocation location;
};

// The compiler's picture of one document.
struct DslGraph {
  std::string id;
  std::string version;
  std::string name;
  std::string entryNodeId;
  std::optional<std::uint32_t> recursionLimit;
  std::vector<std::pair<std::string, DslChannel>> channels;  // ascending byte order of the name
  std::vector<DslNode> nodes;                               // document order
  std::vector<DslEdge> edges;                               // document order
  SourceLocation location;                                  // of graph-level findings
};

// Reads a parsed document. Never fails: a missing key or a value of another kind reads as
// the field's default; a value that is not a non-empty object reads as the all-default graph.
DslGraph read_dsl_graph(const json::Value& value, std::string_view source_name);
// The readers behind read_dsl_graph: each element of a "nodes" / "edges" array (anything but
// an array gives none), and one channel entry's value.
std::vector<DslNode> read_dsl_nodes(const json::Value& nodes, const SourceLocation& location);
std::vector<DslEdge> read_dsl_edges(const json::Value& edges, const SourceLocation& location);
DslChannel read_dsl_channel(const json::Value& channel, const SourceLocation& location);

// "name@version" (trimmed of White_Space at both ends; split at the first "@"; the name
// non-empty; the version three dot-separated runs of ASCII digits), else nullopt.
std::optional<SubgraphRef> parse_subgraph_ref(std::string_view text);
// Three "."-separated parts, each one or more ASCII digits (leading zeros allowed).
bool is_semver(std::string_view text);

enum class DslSeverity : std::uint8_t { Error = 0, Warning = 1 };

enum class DslIssueCode : std::uint8_t {
  MissingEntryNode = 0,
  UnknownEdgeNodes = 1,
  EmptyCondition = 2,
  MissingGraphReference = 3,
  CycleWithoutLimit = 6,
};

// One finding of the DSL checks. Only the message and location are ever shown.
struct DslIssue {
  std::string message;
  SourceLocation location;
  DslSeverity severity = DslSeverity::Error;
  DslIssueCode code = DslIssueCode::MissingEntryNode;
};

// Every finding of the DSL checks, errors and warnings, in check order.
std::vector<DslIssue> check_dsl_graph(const DslGraph& graph);
// The same list without warnings, order kept.
std::vector<DslIssue> keep_dsl_errors(std::vector<DslIssue> issues);

// The GraphDefinition of a DSL graph (no checks).
GraphDefinition lower_dsl_graph(const DslGraph& graph);

// A failed compile: exactly one of three kinds.
struct GraphCompileError {
  struct Parse {
    std::string message;  // the YAML reader's display text
  };
  struct Dsl {
    std::vector<DslIssue> issues;  // errors only, in check order
  };
  struct Structural {
    std::vector<ValidationError> findings;  // in validator order
  };
  std::variant<Parse, Dsl, Structural> error;

  // "failed to parse graph YAML: {}", "graph DSL validation failed: {}" (issues as
  // "{} ({})" joined by "; ") or "graph structural validation failed: {}" (messages joined
  // by "; ").
  std::string display() const;
};

std::vector<std::string> dsl_issue_messages(const std::vector<DslIssue>& issues);
std::vector<std::string> validation_error_messages(const std::vector<ValidationError>& findings);

// YAML text in the graph DSL to a structurally valid GraphDefinition.
std::expected<GraphDefinition, GraphCompileError> compile_graph_dsl(std::string_view yaml);

}  // namespace brenvik::graph
