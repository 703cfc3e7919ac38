/*
 * Pins the JSON reader and writer for graph records by comparing exact text. Each case reads a
 * graph definition and then either writes it back or shows the reader's displayed error, so both
 * the normalised output and the error wording, with its position, are fixed. graph_with and
 * graph_with_node splice extra members or a single node into a fixed minimal graph, whose written
 * form is kEmpty. Other tests call the per-record read and write entry points directly. They also
 * check that a null channel default is written but reads back absent, that channel maps iterate in
 * byte order and copy by value, and that depth is limited for metadata but not for unknown
 * members.
 */
#include <gtest/gtest.h>

#include <string>

#include "brenvik/graph/records.hpp"

namespace brenvik::graph {
namespace {

// The text written back, or "ERR " and the reader's displayed message.
std::string normalised(std::string_view text) {
  // Whatever the reader accepts is written straight back, so a passing case shows the normalised
  // form and a failing one shows the message with line and column.
  auto g = read_graph_definition(text);
  // The "ERR " prefix keeps an error result apart from written text when both are compared as one
  // string.
  return g ? write_graph_definition(*g) : "ERR " + g.error().display();
}

// Members are appended after entryNodeId before the closing brace, so the caller's text must start
// with a comma. The fixed prefix is 88 characters, which sets every expected column:
// `,"recursionLimit":` adds 18 and `-1` adds 2, giving column 108.
std::string graph_with(std::string_view members) {
  return std::string(R"({"id":"g","version":"1","name":"n","channels":{},"nodes":[],"edges":[],"entryNodeId":"a")") +
         std::string(members) + "}";
}
// The given text becomes the only element of nodes, and the entry node id stays "a" whatever that
// node holds.
std::string graph_with_node(std::string_view node) {
  return std::string(R"({"id":"g","version":"1","name":"n","channels":{},"nodes":[)") + std::string(node) +
         R"(],"edges":[],"entryNodeId":"a"})";
}

// This is 89 characters long, which is why a trailing " x" after it is reported at column 91.
constexpr const char* kEmpty = R"({"id":"g","version":"1","name":"n","channels":{},"nodes":[],"edges":[],"entryNodeId":"a"})";

struct Case {
  std::string text;
  std::string want;
};

// A reported column points at the last character consumed when the fault was found. Empty input
// reports column 0, and whitespace-only input reports the line after its newline.
TEST(GraphJson, ReadingMessages) {
  // The reader's listing of accepted node types; matching is case-sensitive, so `Agent` is
  // refused.
  const std::string five = "one of `action`, `agent`, `tool`, `human-gate`, `subgraph`";
  // Records accept an object or a positional array. A short array gets a length error, a tenth
  // element is reported as trailing characters, and a trailing comma has its own message. A member
  // repeated after a null is still a duplicate. A u32 field refuses floats such as 2.0, strings,
  // negatives and 4294967296. A node type object must hold a unit value, and nodes must be a
  // sequence while channels must be a map.
  const Case cases[] = {
      {"", "ERR EOF while parsing a value at line 1 column 0"},
      {"  \n ", "ERR EOF while parsing a value at line 2 column 1"},
      {"{", "ERR EOF while parsing an object at line 1 column 1"},
      {R"({"id":"g","version":"1","name":"n","channels":{},"nodes":[],"edges":[]})",
       "ERR missing field `entryNodeId` at line 1 column 71"},
      {R"({"id":"g","version":"1","name":"n","edges":[],"entryNodeId":"a"})", "ERR missing field `channels` at line 1 column 64"},
      {graph_with(R"(,"recursionLimit":null,"recursionLimit":5)"), "ERR duplicate field `recursionLimit` at line 1 column 127"},
      {graph_with(R"(,"recursionLimit":4294967296)"), "ERR invalid value: integer `4294967296`, expected u32 at line 1 column 116"},
      {graph_with(R"(,"recursionLimit":2.0)"), "ERR invalid type: floating point `2.0`, expected u32 at line 1 column 109"},
      {graph_with(R"(,"recursionLimit":-1)"), "ERR invalid value: integer `-1`, expected u32 at line 1 column 108"},
      {graph_with(R"(,"recursionLimit":"5")"), "ERR invalid type: string \"5\", expected u32 at line 1 column 109"},
      {R"({"id":"g","version":"1","name":"n","channels":{"c":{"type":"json","reducer":"merge","noLog":null}},"nodes":[],"edges":[],"entryNodeId":"a"})",
       "ERR invalid type: null, expected a boolean at line 1 column 96"},
      {graph_with_node(R"({"id":"a","type":"Agent","label":""})"),
       "ERR unknown variant `Agent`, expected " + five + " at line 1 column 82"},
      {graph_with_node(R"({"id":"a","type":{"agent":1},"label":""})"), "ERR invalid type: integer `1`, expected unit at line 1 column 85"},
      {graph_with_node(R"({"id":"a","type":3,"label":""})"), "ERR expected value at line 1 column 76"},
      {graph_with_node(R"({"id":"a","type":"agent","label":"","fanOut":[["b"]]})"),
       "ERR invalid length 1, expected struct FanOut with 2 elements at line 1 column 110"},
      {graph_with_node(R"({"id":"a","type":"agent","label":"","retryPolicy":{"maxAttempts":1}})"),
       "ERR missing field `backoffMs` at line 1 column 125"},
      {graph_with_node(R"({"id":"a","type":"agent"})"), "ERR missing field `label` at line 1 column 83"},
      {graph_with_node(R"(7)"), "ERR invalid type: integer `7`, expected struct NodeDefinition at line 1 column 59"},
      {graph_with_node(R"({"id":"a","type":"agent","label":"","inputMapping":{"x":1}})"),
       "ERR invalid type: integer `1`, expected a string at line 1 column 115"},
      {R"(["g","1","n"])", "ERR invalid length 4, expected struct GraphDefinition with 9 elements at line 1 column 13"},
      {R"(["g","1","n",null,{},[],[],"a",null,1])", "ERR trailing characters at line 1 column 37"},
      {R"(["g","1","n",null,{},[],[],"a",null,])", "ERR trailing comma at line 1 column 37"},
      {R"({"id":"g","version":"1","name":"n","channels":[],"nodes":[],"edges":[],"entryNodeId":"a"})",
       "ERR invalid type: sequence, expected a map at line 1 column 46"},
      {R"({"id":"g","version":"1","name":"n","channels":{},"nodes":{},"edges":[],"entryNodeId":"a"})",
       "ERR invalid type: map, expected a sequence at line 1 column 57"},
      {R"({"id":"g","version":"1","name":"n","channels":{},"nodes":[],"edges":[{"id":"e","from":"a","to":"b","type":"Error"}],"entryNodeId":"a"})",
       "ERR unknown variant `Error`, expected one of `default`, `conditional`, `error` at line 1 column 113"},
      {std::string(kEmpty) + " x", "ERR trailing characters at line 1 column 91"},
      {"[]", "ERR invalid length 0, expected struct GraphDefinition with 9 elements at line 1 column 2"},
      {"null", "ERR invalid type: null, expected struct GraphDefinition at line 1 column 4"},
  };
  // Every case runs even after one fails, and the failing input is printed beside the mismatch.
  for (const auto& c : cases) EXPECT_EQ(normalised(c.text), c.want) << c.text;
}

// Written members follow declaration order, with recursionLimit after name only when it is
// present. Null or absent optional members and unknown members such as extra are dropped. Channel,
// mapping and metadata keys are sorted by byte, so "B" precedes "a", and a repeated channel key
// keeps the later entry.
TEST(GraphJson, Normalisation) {
  // Numbers keep their kind: 2.50 writes as 2.5, -0.0 stays a float, and -0 becomes the integer 0.
  // A reducer given as {"replace":null} writes as the bare name, and noLog is written only when
  // true. Escapes are decoded, and \/ is written back as a plain slash.
  const Case cases[] = {
      {kEmpty, kEmpty},
      {graph_with(R"(,"recursionLimit":null)"), kEmpty},
      {graph_with(R"(,"recursionLimit":0)"),
       R"({"id":"g","version":"1","name":"n","recursionLimit":0,"channels":{},"nodes":[],"edges":[],"entryNodeId":"a"})"},
      // -0 has no fraction or exponent, so it is the integer 0.
      {graph_with(R"(,"recursionLimit":-0)"),
       R"({"id":"g","version":"1","name":"n","recursionLimit":0,"channels":{},"nodes":[],"edges":[],"entryNodeId":"a"})"},
      {R"(["g","1","n",7,{},[],[],"a"])",
       R"({"id":"g","version":"1","name":"n","recursionLimit":7,"channels":{},"nodes":[],"edges":[],"entryNodeId":"a"})"},
      // Channels: byte order, the later of two entries, noLog false dropped, null default dropped.
      {R"({"id":"g","version":"1","name":"n","channels":{"b":{"type":"t","reducer":"append"},"B":["x","merge"],"ab":{"type":"1","reducer":{"replace":null},"noLog":false},"a":{"type":"first","reducer":"merge"},"a":{"type":"second","reducer":"merge","noLog":true,"default":{"z":1,"y":[2.50,-0.0,-0]}},"n":{"type":"t","reducer":"merge","default":null}},"nodes":[],"edges":[],"entryNodeId":"a","extra":{"deep":[[[]]]}})",
       R"({"id":"g","version":"1","name":"n","channels":{"B":{"type":"x","reducer":"merge"},"a":{"type":"second","reducer":"merge","default":{"y":[2.5,-0.0,0],"z":1},"noLog":true},"ab":{"type":"1","reducer":"replace"},"b":{"type":"t","reducer":"append"},"n":{"type":"t","reducer":"merge"}},"nodes":[],"edges":[],"entryNodeId":"a"})"},
      // Every node member, in array form, with unordered mappings.
      {graph_with_node(R"(["a",{"subgraph":null},"L","child",{"y":"1","x":"2"},{},[["b","b"],"j"],{"joinAt":"out","overChannel":"in"},[3,10],{"k":[1,{"b":0,"a":1}]}])"),
       R"({"id":"g","version":"1","name":"n","channels":{},"nodes":[{"id":"a","type":"subgraph","label":"L","subgraphId":"child","inputMapping":{"x":"2","y":"1"},"outputMapping":{},"fanOut":{"parallelTo":["b","b"],"joinAt":"j"},"mapSubgraph":{"overChannel":"in","joinAt":"out"},"retryPolicy":{"maxAttempts":3,"backoffMs":10},"metadata":{"k":[1,{"a":1,"b":0}]}}],"edges":[],"entryNodeId":"a"})"},
      {graph_with_node(R"({"label":"","type":"human-gate","id":"a","subgraphId":null,"fanOut":null,"metadata":null})"),
       R"({"id":"g","version":"1","name":"n","channels":{},"nodes":[{"id":"a","type":"human-gate","label":""}],"edges":[],"entryNodeId":"a"})"},
      // Edges keep conditions on every type.
      {R"({"id":"g","version":"1","name":"n","channels":{},"nodes":[],"edges":[["e","a","b","error","c"],{"to":"b","from":"a","id":"f","type":"default","condition":null}],"entryNodeId":"a"})",
       R"({"id":"g","version":"1","name":"n","channels":{},"nodes":[],"edges":[{"id":"e","from":"a","to":"b","type":"error","condition":"c"},{"id":"f","from":"a","to":"b","type":"default"}],"entryNodeId":"a"})"},
      {" \t\r\n" + std::string(kEmpty) + "\n", kEmpty},
      {R"({"id":"\u0067","version":"1","name":"n\"\\\/\t","channels":{},"nodes":[],"edges":[],"entryNodeId":"a"})",
       R"({"id":"g","version":"1","name":"n\"\\/\t","channels":{},"nodes":[],"edges":[],"entryNodeId":"a"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalised(c.text), c.want) << c.text;
}

// The writer emits a default that holds a JSON null, but the reader treats a null default as
// absent, so this value changes on a round trip. Unset strings such as version and name are
// written as empty strings.
TEST(GraphJson, NullDefaultIsWrittenAndReadsBackAbsent) {
  GraphDefinition g;
  g.id = "g";
  // The brace fields are type, reducer, default and noLog; noLog false is left out of the written
  // text.
  g.channels["c"] = ChannelDefinition{"json", Reducer::Replace, json::Value(nullptr), false};
  std::string text = write_graph_definition(g);
  EXPECT_EQ(text, R"({"id":"g","version":"","name":"","channels":{"c":{"type":"json","reducer":"replace","default":null}},"nodes":[],"edges":[],"entryNodeId":""})");
  auto back = read_graph_definition(text);
  ASSERT_TRUE(back);
  // default_ is an optional, so reading yields no value at all rather than a held null.
  EXPECT_FALSE(back->channels.at("c").default_.has_value());
}

// Each record and enum type reads and writes on its own through the generic json entry points. An
// error exposes a bare message, while display() adds the position.
TEST(GraphJson, RecordsAndEnumsOnTheirOwn) {
  // A node type may be given as a single-key object with a null value, which reads the same as the
  // bare string.
  EXPECT_EQ(json::read_text<NodeType>(R"({"agent":null})").value(), NodeType::Agent);
  EXPECT_EQ(json::read_text<EdgeType>(R"("conditional")").value(), EdgeType::Conditional);
  EXPECT_EQ(json::read_text<Reducer>(R"("append")").value(), Reducer::Append);
  EXPECT_EQ(json::read_text<Reducer>(R"("Append")").error().display(),
            "unknown variant `Append`, expected one of `replace`, `append`, `merge` at line 1 column 8");
  // FanOut's array form needs both parallelTo and joinAt, so one element is a length error.
  EXPECT_EQ(json::read_text<FanOut>(R"([["a"]])").error().message, "invalid length 1, expected struct FanOut with 2 elements");
  EXPECT_EQ(json::read_text<MapSubgraph>(R"({"overChannel":"a"})").error().message, "missing field `joinAt`");
  // RetryPolicy's array form is maxAttempts followed by backoffMs.
  EXPECT_EQ(json::read_text<RetryPolicy>(R"([1,2])").value(), (RetryPolicy{1, 2}));
  // Trailing optional members may be left out of an array, leaving default unset and noLog false.
  EXPECT_EQ(json::read_text<ChannelDefinition>(R"(["json","merge"])").value(), (ChannelDefinition{"json", Reducer::Merge, std::nullopt, false}));
  EXPECT_EQ(json::read_text<EdgeDefinition>(R"(["e","a","b","default"])").value().condition, std::nullopt);
  EXPECT_EQ(json::read_text<NodeDefinition>(R"(["a","tool","l"])").value().type, NodeType::Tool);

  // write_text_to appends to the string, so the seven values below run together with no separator
  // and the expected text is their plain concatenation.
  std::string out;
  json::write_text_to(out, NodeType::HumanGate);
  json::write_text_to(out, RetryPolicy{0, 0});
  json::write_text_to(out, FanOut{{}, "j"});
  json::write_text_to(out, MapSubgraph{"i", "o"});
  // A float default of 1.0 keeps its fraction when written, and noLog true follows default.
  json::write_text_to(out, ChannelDefinition{"t", Reducer::Append, json::Value(1.0), true});
  json::write_text_to(out, EdgeDefinition{"e", "a", "b", EdgeType::Conditional, "c"});
  // With every optional member left empty, a node writes only id, type and label.
  json::write_text_to(out, NodeDefinition{"n", NodeType::Action, "", {}, {}, {}, {}, {}, {}, {}});
  EXPECT_EQ(out,
            R"("human-gate"{"maxAttempts":0,"backoffMs":0}{"parallelTo":[],"joinAt":"j"}{"overChannel":"i","joinAt":"o"})"
            R"({"type":"t","reducer":"append","default":1.0,"noLog":true}{"id":"e","from":"a","to":"b","type":"conditional","condition":"c"})"
            R"({"id":"n","type":"action","label":""})");
  std::string fields;
  // The writer adds the braces around the fields, and close() must run before fields is compared.
  json::ObjectWriter w(fields);
  json::write_value_field(w, "type", EdgeType::Error);
  json::write_value_field(w, "reducer", Reducer::Merge);
  w.close();
  EXPECT_EQ(fields, R"({"type":"error","reducer":"merge"})");
  // enum_name yields the same lower-case names the writers emit.
  EXPECT_EQ(json::enum_name(NodeType::Subgraph), "subgraph");
  EXPECT_EQ(json::enum_name(EdgeType::Default), "default");
  EXPECT_EQ(json::enum_name(Reducer::Replace), "replace");
}

// Iteration is in byte order, so upper-case "B" comes before every lower-case name and "a" before
// "ab". Assigning "a" a second time replaces its entry, so four entries remain.
TEST(GraphRecords, ChannelMapOrderAndCopies) {
  GraphDefinition g;
  for (const char* name : {"b", "B", "ab", "a"}) g.channels[name] = ChannelDefinition{"json", Reducer::Replace, {}, false};
  g.channels["a"] = ChannelDefinition{"text", Reducer::Merge, {}, true};
  std::string order;
  for (const auto& [name, def] : g.channels) order += name + ",";
  EXPECT_EQ(order, "B,a,ab,b,");
  EXPECT_EQ(g.channels.size(), 4u);
  // The copy owns its channel map, so changing it leaves the original's type as "text".
  GraphDefinition copy = g;
  copy.channels["a"].type = "changed";
  EXPECT_EQ(g.channels["a"].type, "text");
  // An empty definition can be written.
  EXPECT_EQ(write_graph_definition(GraphDefinition{}),
            R"({"id":"","version":"","name":"","channels":{},"nodes":[],"edges":[],"entryNodeId":""})");
}

// Members the reader does not know are skipped with no depth count, so 200000 nested arrays pass.
// Metadata is read as a value and is depth-limited: 127 levels fail, at column 227 = 88 + 12 for
// `,"metadata":` + 127, while 126 levels read.
TEST(GraphJson, UnknownMembersAreNotDepthLimited) {
  std::string deep = graph_with(",\"x\":" + std::string(200000, '[') + std::string(200000, ']'));
  EXPECT_EQ(normalised(deep), kEmpty);
  std::string meta = graph_with(",\"metadata\":" + std::string(127, '[') + std::string(127, ']'));
  EXPECT_EQ(normalised(meta), "ERR recursion limit exceeded at line 1 column 227");
  std::string ok = graph_with(",\"metadata\":" + std::string(126, '[') + std::string(126, ']'));
  EXPECT_TRUE(read_graph_definition(ok));
}

}  // namespace
}  // namespace brenvik::graph
