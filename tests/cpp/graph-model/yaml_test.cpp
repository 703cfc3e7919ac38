/*
 * Pins how parse_yaml turns YAML text into JSON values under the core schema. Each case parses one
 * document and writes the result with the JSON writer, or shows the displayed error, and the exact
 * string is compared. The cases cover how plain, quoted and tagged scalars resolve, how mapping
 * keys sort and how repeats are refused, how anchors and aliases expand, and that the text holds
 * exactly one document. Later tests check the limits on nesting depth and alias expansion, with
 * errors carrying the parser's line and column.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "brenvik/graph/yaml.hpp"
#include "brenvik/json/writer.hpp"

namespace brenvik::graph {
namespace {

// A failure is shown with an "ERROR: " prefix, so value and error results fit in one table.
std::string read(const std::string& text) {
  auto v = parse_yaml(text);
  if (!v) return "ERROR: " + v.error().display();
  return json::write(*v);
}

struct Case {
  const char* yaml;
  const char* json;
};

// The core schema, pinned: what every plain scalar (and the quoted and tagged forms) becomes.
TEST(YamlScalars, CoreSchemaTable) {
  // Null and booleans resolve only in lower, capitalised or upper case; other spellings and yes,
  // no, on and y stay strings. Integers take signs, leading zeros, 0o and 0x, but not negative
  // hex, binary or underscores. Values beyond the 64-bit ranges become floats, and infinite or NaN
  // floats write as null. Quoting or !!str keeps text, core tags convert quoted text, and a local
  // tag such as !mine resolves as if untagged.
  const Case cases[] = {
      {"null", "null"}, {"Null", "null"}, {"NULL", "null"}, {"~", "null"}, {"---", "null"}, {"nULL", "\"nULL\""},
      {"true", "true"}, {"True", "true"}, {"TRUE", "true"}, {"false", "false"}, {"FALSE", "false"},
      {"yes", "\"yes\""}, {"no", "\"no\""}, {"on", "\"on\""}, {"y", "\"y\""}, {"tRUE", "\"tRUE\""},
      {"0", "0"}, {"-0", "0"}, {"+5", "5"}, {"007", "7"}, {"-7", "-7"},
      {"0o17", "15"}, {"0x1F", "31"}, {"0x1f", "31"}, {"-0x1F", "\"-0x1F\""}, {"0x", "\"0x\""}, {"0o8", "\"0o8\""},
      {"0b101", "\"0b101\""}, {"1_000", "\"1_000\""}, {"012e", "\"012e\""},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"0x10000000000000000", "1.8446744073709552e19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"1.5", "1.5"}, {"1.", "1.0"}, {".5", "0.5"}, {"-.5", "-0.5"}, {"1e3", "1000.0"}, {"-2.5E-1", "-0.25"},
      {"+1.0", "1.0"}, {"1e400", "null"}, {"1e-400", "0.0"}, {".inf", "null"}, {"-.Inf", "null"}, {".nan", "null"},
      {".", "\".\""}, {"e3", "\"e3\""}, {"1e", "\"1e\""}, {"1.2.3", "\"1.2.3\""}, {".infinity", "\".infinity\""},
      {"'1'", "\"1\""}, {"\"true\"", "\"true\""}, {"'~'", "\"~\""}, {"''", "\"\""}, {"|\n  12\n", "\"12\\n\""},
      {"!!str 12", "\"12\""}, {"! 12", "\"12\""}, {"!!int '7'", "7"}, {"!!float 1", "1.0"}, {"!!null ''", "null"},
      {"!!bool \"true\"", "true"}, {"!mine 5", "5"}, {"!mine '5'", "\"5\""},
      {"!!int x", "ERROR: invalid value `x` for tag !!int at line 1 column 1"},
      {"héllo wörld", "\"héllo wörld\""},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.yaml), c.json) << c.yaml;
}

// Non-finite values stay floats inside the parsed value, and only the writer shows them as null. A
// negative integer is held as signed and a non-negative one as unsigned.
TEST(YamlScalars, FloatKindsAreKept) {
  auto inf = parse_yaml("-.inf");
  ASSERT_TRUE(inf && inf->is_float());
  EXPECT_TRUE(std::isinf(inf->as_float()) && inf->as_float() < 0);
  auto nan = parse_yaml(".NaN");
  ASSERT_TRUE(nan && nan->is_float());
  EXPECT_TRUE(std::isnan(nan->as_float()));
  auto neg = parse_yaml("-3");
  ASSERT_TRUE(neg && neg->is_int());
  auto pos = parse_yaml("3");
  ASSERT_TRUE(pos && pos->is_uint());
}

// Output keys are sorted and use the scalar's source text, so 0x1F stays "0x1F" and 1 and '1'
// collide as duplicates. A merge key is an ordinary key. An alias copies its anchor's value, and a
// reused anchor name replaces the earlier one. An alias inside its own anchor's value is unknown,
// and a collection cannot be a key even through an alias.
TEST(YamlStructure, CollectionsKeysAndAliases) {
  const Case cases[] = {
      {"b: 1\na: [x, {c: d}]\n", "{\"a\":[\"x\",{\"c\":\"d\"}],\"b\":1}"},
      {"- a\n- - b\n  - c\n", "[\"a\",[\"b\",\"c\"]]"},
      {"k:\n", "{\"k\":null}"},
      // Keys are the scalar's text as written.
      {"1: a\ntrue: b\n~: c\n0x1F: d\n'q': e\n", "{\"0x1F\":\"d\",\"1\":\"a\",\"q\":\"e\",\"true\":\"b\",\"~\":\"c\"}"},
      {"<<: {a: 1}\n", "{\"<<\":{\"a\":1}}"},
      {"a: &x [1, 2]\nb: *x\n", "{\"a\":[1,2],\"b\":[1,2]}"},
      {"- &k name\n- {*k : 1}\n", "[\"name\",{\"name\":1}]"},
      {"- &a 1\n- &a 2\n- *a\n", "[1,2,2]"},
      {"a: 1\na: 2\n", "ERROR: duplicate key `a` at line 2 column 1"},
      {"{1: a, '1': b}", "ERROR: duplicate key `1` at line 1 column 8"},
      {"? [a]\n: 1\n", "ERROR: mapping key must be a scalar at line 1 column 3"},
      {"- &m {a: 1}\n- {*m : 2}\n", "ERROR: mapping key must be a scalar at line 2 column 4"},
      {"a: *nope\n", "ERROR: unknown anchor `nope` at line 1 column 4"},
      {"a: &s [*s]\n", "ERROR: unknown anchor `s` at line 1 column 8"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.yaml), c.json) << c.yaml;
}

// A large mapping is ordered once at its end; a repeated key is still refused where it
// stands, whether it repeats a key met early or late, and its members keep their values.
TEST(YamlStructure, LargeMappingsInAnyOrder) {
  std::string text;
  std::string expected = "{";
  // Keys run from k39 down to k0 with values 0 to 39. The expected text is sorted as strings, so
  // k10 comes before k2.
  for (int i = 0; i < 40; ++i) text += "k" + std::to_string(39 - i) + ": " + std::to_string(i) + "\n";
  std::vector<std::pair<std::string, int>> sorted;
  for (int i = 0; i < 40; ++i) sorted.emplace_back("k" + std::to_string(39 - i), i);
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [k, v] : sorted) expected += "\"" + k + "\":" + std::to_string(v) + ",";
  expected.back() = '}';
  EXPECT_EQ(read(text), expected);
  EXPECT_EQ(read(text + "k39: again\n"), "ERROR: duplicate key `k39` at line 41 column 1");
  EXPECT_EQ(read(text + "k0: again\n"), "ERROR: duplicate key `k0` at line 41 column 1");
  EXPECT_EQ(read("k5: 1\n" + text), "ERROR: duplicate key `k5` at line 36 column 1");
  // The repeat first in the text wins, over later repeats and over any later failure.
  std::string first16;
  // Only k39 down to k24, sixteen keys, so each repeat below is followed on its own line by an
  // unclosed bracket or an unknown anchor, and the repeat is still reported first.
  for (int i = 0; i < 16; ++i) first16 += "k" + std::to_string(39 - i) + ": " + std::to_string(i) + "\n";
  // A repeated outer key wins over a duplicate inside a flow mapping on the same line. When the
  // outer key is new, the inner x is reported at column 13, where the second x of "new: {x: 1, x:
  // 2}" begins.
  const std::pair<std::string, const char*> cases[] = {
      {text + "k9: x\nk1: y\n", "ERROR: duplicate key `k9` at line 41 column 1"},
      {text + "k3: again\na: [1, 2\n", "ERROR: duplicate key `k3` at line 41 column 1"},
      {text + "k7: {x: 1, x: 2}\n", "ERROR: duplicate key `k7` at line 41 column 1"},
      {text + "new: {x: 1, x: 2}\n", "ERROR: duplicate key `x` at line 41 column 13"},
      {first16 + "k39: [\n", "ERROR: duplicate key `k39` at line 17 column 1"},
      {first16 + "k38: *nope\n", "ERROR: duplicate key `k38` at line 17 column 1"},
      {"outer:\n" + std::string("  inner: 1\n") + "  " + text.substr(0, 7) + "outer: 2\n", "ERROR: duplicate key `outer` at line 4 column 1"},
  };
  for (const auto& [yaml, want] : cases) EXPECT_EQ(read(yaml), want) << yaml;

  // A large mapping inside another, between its keys: each keeps its own keys and values,
  // and a failure inside the inner one gives way to the outer one's earlier repeat.
  std::string inner;
  for (int i = 0; i < 40; ++i) inner += "  k" + std::to_string(39 - i) + ": " + std::to_string(i) + "\n";
  // The inner block goes in just before k19, so mid sits among the outer keys and its own keys are
  // indented by two spaces.
  const std::size_t cut = text.find("k19:");
  std::string nested = text.substr(0, cut) + "mid:\n" + inner + text.substr(cut);
  // mid sorts after every k key and holds an object identical to the outer one.
  std::string want = expected.substr(0, expected.size() - 1) + ",\"mid\":" + expected + "}";
  EXPECT_EQ(read(nested), want);
  EXPECT_EQ(read(text + "k2: again\nnew:\n" + inner + "  k1: dup\n  z: [\n"), "ERROR: duplicate key `k2` at line 41 column 1");
  // The inner keys repeat the outer ones without being repeats: the failure stands.
  EXPECT_EQ(read(text + "new:\n" + inner + "  z: [\n"), "ERROR: did not find expected node content while parsing a flow node at line 83 column 1");
}

// Empty or comment-only text is refused, as is a second document, while a document end marker or a
// %YAML directive is accepted.
TEST(YamlDocuments, ExactlyOneDocument) {
  const Case cases[] = {
      {"", "ERROR: no YAML document in the text"},
      {"# only a comment\n\n", "ERROR: no YAML document in the text"},
      {"a: 1\n---\nb: 2\n", "ERROR: more than one YAML document in the text at line 2 column 1"},
      {"--- 1\n--- 2\n", "ERROR: more than one YAML document in the text at line 2 column 1"},
      {"--- 1\n...\n", "1"},
      {"%YAML 1.2\n---\nx\n", "\"x\""},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.yaml), c.json) << c.yaml;
}

// Scanner and parser problems come with their position. For the stray byte and the tab
// indentation, only the ERROR prefix is checked.
TEST(YamlErrors, LibyamlProblemsCarryAPosition) {
  EXPECT_EQ(read("a: [1, 2\n"),
            "ERROR: did not find expected ',' or ']' while parsing a flow sequence at line 2 column 1");
  EXPECT_EQ(read("a: b\n c: d\n"), "ERROR: mapping values are not allowed in this context at line 2 column 3");
  std::string bad = read("a: \xff\n");
  EXPECT_EQ(bad.rfind("ERROR: ", 0), 0u) << bad;
  std::string tab = read("a:\n\t- 1\n");
  EXPECT_EQ(tab.rfind("ERROR: ", 0), 0u) << tab;
}

// Nesting is allowed up to 127 levels, the same limit the JSON reader applies to metadata, and the
// 128th opening fails at its own column.
TEST(YamlLimits, NestingStopsAtTheJsonLimit) {
  // 127 nested empty sequences write as 254 brackets.
  EXPECT_EQ(read(std::string(127, '[') + std::string(127, ']')).size(), 254u);
  EXPECT_EQ(read(std::string(128, '[') + std::string(128, ']')), "ERROR: recursion limit exceeded at line 1 column 128");
  // A million open brackets fail at the 128th, quickly and without deep native recursion.
  EXPECT_EQ(read(std::string(1'000'000, '[')), "ERROR: recursion limit exceeded at line 1 column 128");
  std::string block;
  for (int i = 0; i < 200; ++i) block += std::string(i, ' ') + "k:\n";
  EXPECT_EQ(read(block), "ERROR: recursion limit exceeded at line 128 column 128");
}

TEST(YamlLimits, AliasesCountTowardDepth) {
  // 100 levels behind an anchor, used 30 levels down: 130 levels once expanded.
  std::string text = "- &deep " + std::string(100, '[') + std::string(100, ']') + "\n- " + std::string(30, '[') + "*deep" +
                     std::string(30, ']') + "\n";
  // The error is at the alias, at column 33: two characters for "- " plus 30 brackets. The outer
  // sequence, 30 levels and the anchored 100 levels exceed 127.
  EXPECT_EQ(read(text), "ERROR: recursion limit exceeded at line 2 column 33");
  // One outer level, 26 brackets and the anchored 100 levels make 127, the most allowed.
  std::string ok = "- &deep " + std::string(100, '[') + std::string(100, ']') + "\n- " + std::string(26, '[') + "*deep" +
                   std::string(26, ']') + "\n";
  EXPECT_EQ(read(ok).rfind("[[", 0), 0u);
}

// Each key from b to i holds nine aliases of the previous key, so i alone would expand to 9^9
// strings. The reader has to stop on a count of expanded values rather than build them.
TEST(YamlLimits, BillionLaughsFailsFast) {
  std::string text = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    text += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; ++i) text += (i ? ",*" : "*") + prev;
    text += "]\n";
  }
  std::string got = read(text);
  // Only the prefix is fixed, leaving the position at which the bound is crossed unpinned.
  EXPECT_EQ(got.rfind("ERROR: aliases expand to more than 1000000 values at line ", 0), 0u) << got;
  // Modest sharing stays within the bound.
  EXPECT_EQ(read("a: &a [1, 2]\nb: [*a, *a, *a]\n"), "{\"a\":[1,2],\"b\":[[1,2],[1,2],[1,2]]}");
}

}  // namespace
}  // namespace brenvik::graph
