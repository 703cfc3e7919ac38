/*
 * Tests cover template rendering and three builder components: promptBuilder with its optional
 * capsule, answerBuilder and chatMessageBuilder. Each component runs through the run helper, which
 * returns either the written channels as JSON text or the error's display text. The expected
 * strings list object keys in alphabetical order, and error cases check the exact message naming
 * the failing param.
 */
#include <gtest/gtest.h>

#include "brenvik/components/builders.hpp"
#include "brenvik/digest/sha256.hpp"
#include "run_component.hpp"

namespace brenvik::components {
namespace {

using testing::json_of;
using testing::run;

// The lookup covers a reasoning object, which renders through its "final:" marker to Paris, an
// array, which is written as JSON, and an empty key, which "{{ }}" reaches once the spaces around
// the name are trimmed.
TEST(RenderTemplate, PlaceholdersAndStrayBraces) {
  json::Value lookup = json_of(R"({"q":"Why?","agent":{"reasoning":"hm final: Paris "},"list":[1,"x"],"":"E"})");
  struct Case {
    const char* tmpl;
    const char* want;
  } cases[] = {
      {"Q: {{ q }}!", "Q: Why?!"},
      {"[{{missing}}]", "[]"},
      {"{{agent}}", "Paris"},
      {"{{list}}", R"([1,"x"])"},
      {"{{q}}{{q}}", "Why?Why?"},
      {"a {{q", "a {{q"},
      {"a }} b { c }", "a }} b { c }"},
      {"{{ }}", "E"},
      {"{{{q}}}", "}"},  // the name is "{q"; the last "}" stays
  };
  for (const Case& c : cases) {
    // Missing names render as nothing, and an unclosed "{{" or a stray brace is kept as literal
    // text.
    EXPECT_EQ(render_template(c.tmpl, lookup.as_object()), c.want) << c.tmpl;
  }
}

TEST(PromptBuilder, RendersIntoChannel) {
  EXPECT_EQ(run("promptBuilder", R"({"template":"Q: {{ question }}","into":"p"})", R"({"question":"Why?"})"),
            R"({"p":"Q: Why?"})");
  // A placeholder whose channel is missing renders as empty text.
  EXPECT_EQ(run("promptBuilder", R"({"template":"Q: {{ question }}.","into":"p"})"), R"({"p":"Q: ."})");
}

// Chunks keep each doc's id and provenance; the non-object entry 7 becomes a null id with empty
// provenance. discardedFrom reads the listed channels in order, so "gone" listed twice yields its
// doc twice, while the missing and non-array channels add nothing.
TEST(PromptBuilder, CapsuleRecordsChunksDiscardsAndDigests) {
  const char* params =
      R"({"template":"Use {{q}}","into":"p","capsule":{"into":"cap","chunksFrom":"docs","queryFrom":"q",
          "discardedFrom":["gone","none","notList","gone"]}})";
  const char* channels =
      R"({"q":"bm25","docs":[{"id":"d1","content":"x","provenance":["s"]},{"id":"d2","content":"y"},7],
          "gone":[{"id":"g"}],"notList":"x"})";
  // The hashes are computed here from the rendered prompt and the query text, not written out.
  std::string rendered_hash = digest::sha256_hex("Use bm25");
  std::string query_hash = digest::sha256_hex("bm25");
  EXPECT_EQ(run("promptBuilder", params, channels),
            R"({"cap":{"chunks":[{"id":"d1","provenance":["s"]},{"id":"d2","provenance":[]},)"
            R"({"id":null,"provenance":[]}],"discarded":[{"id":"g"},{"id":"g"}],"order":["d1","d2",null],)"
            R"("queryHash":")" + query_hash + R"(","renderedHash":")" + rendered_hash + R"("},"p":"Use bm25"})");
}

TEST(PromptBuilder, CapsuleEdges) {
  // A missing query hashes the empty text; a capsule on the prompt's channel replaces it.
  std::string out = run("promptBuilder",
                        R"({"template":"t","into":"p","capsule":{"into":"p","chunksFrom":"c","queryFrom":"q"}})");
  EXPECT_EQ(out, R"({"p":{"chunks":[],"discarded":[],"order":[],"queryHash":")" + digest::sha256_hex("") +
                     R"(","renderedHash":")" + digest::sha256_hex("t") + R"("}})");
  // A non-object capsule such as "yes" is read as having no keys, so its `into` is reported
  // missing, whereas a null capsule means no capsule at all.
  struct Case {
    const char* params;
    const char* want;
  } cases[] = {
      {R"({"template":"t","into":"p","capsule":"yes"})", "component promptBuilder: missing required param `into`"},
      {R"({"template":"t","into":"p","capsule":null})", R"({"p":"t"})"},
      {R"({"template":"t","into":"p","capsule":{"into":"c","chunksFrom":"x"}})",
       "component promptBuilder: missing required param `queryFrom`"},
      {R"({"template":"t","into":"p","capsule":{"into":"c","chunksFrom":"x","queryFrom":"q","discardedFrom":["a",1]}})",
       "component promptBuilder: param `discardedFrom` is invalid: entry 1 is not a string"},
      {R"({"into":"p"})", "component promptBuilder: missing required param `template`"},
  };
  for (const Case& c : cases) EXPECT_EQ(run("promptBuilder", c.params), c.want) << c.params;
}

// Citations are numbered from 1. A string id is prefixed as "id: content", and entries with a
// non-string id or no id, or a bare string, show only their text.
TEST(AnswerBuilder, CitationsAndTemplates) {
  const char* channels = R"({"a":"Paris","ctx":[{"id":"a","content":"x"},{"content":"y"},{"id":3,"content":"z"},"w"]})";
  struct Case {
    const char* params;
    const char* want;
  } cases[] = {
      {R"({"from":"a","into":"o"})", R"({"o":"Paris"})"},
      {R"({"from":"a","into":"o","contextFrom":"ctx"})",
       R"({"o":"Paris\n\nSources:\n[1] a: x\n[2] y\n[3] z\n[4] w"})"},
      {R"({"from":"a","into":"o","contextFrom":"nothing"})", R"({"o":"Paris"})"},
      {R"({"from":"a","into":"o","contextFrom":"a"})", R"({"o":"Paris"})"},
      {R"({"from":"a","into":"o","template":"{{answer}} ({{citations}}) {{a}}"})", R"({"o":"Paris () "})"},
      {R"({"from":"missing","into":"o","contextFrom":"ctx","template":"{{ citations }}"})",
       R"({"o":"[1] a: x\n[2] y\n[3] z\n[4] w"})"},
      {R"({"from":"a","into":"o","template":5})", "component answerBuilder: param `template` is invalid: expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(run("answerBuilder", c.params, channels), c.want) << c.params;
}

// The system message comes first, from systemFrom. A string content wins and is rendered as a
// template over the channels. A non-string content falls back to contentFrom, whose number 5
// becomes "5" and whose missing channel becomes "".
TEST(ChatMessageBuilder, BuildsMessages) {
  const char* channels = R"({"sys":"Be brief.","empty":"","q":"Hi","n":5})";
  struct Case {
    const char* params;
    const char* want;
  } cases[] = {
      {R"({"into":"m","systemFrom":"sys","messages":[{"role":"user","content":"Say {{q}}","contentFrom":"n"},
          {"role":"assistant","contentFrom":"n"},{"role":"user","contentFrom":"gone"}]})",
       R"({"m":[{"content":"Be brief.","role":"system"},{"content":"Say Hi","role":"user"},)"
       R"({"content":"5","role":"assistant"},{"content":"","role":"user"}]})"},
      {R"({"into":"m","systemFrom":"empty","messages":[]})", R"({"m":[]})"},
      {R"({"into":"m","systemFrom":"gone","messages":[{"role":"system","content":5,"contentFrom":"q"}]})",
       R"({"m":[{"content":"Hi","role":"system"}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(run("chatMessageBuilder", c.params, channels), c.want) << c.params;
}

// Messages are checked in order, and the error names the index of the first bad one; roles are
// case-sensitive, so "User" is rejected.
TEST(ChatMessageBuilder, MessageErrors) {
  const std::string prefix = "component chatMessageBuilder: param `messages` is invalid: ";
  struct Case {
    const char* params;
    std::string want;
  } cases[] = {
      {R"({"into":"m"})", "component chatMessageBuilder: missing required param `messages`"},
      {R"({"into":"m","messages":null})", prefix + "expected an array of { role, content|contentFrom }"},
      {R"({"into":"m","messages":["x"]})", prefix + "message 0 is missing a string `role`"},
      {R"({"into":"m","messages":[{"role":"User","content":"x"}]})", prefix + "message 0 has unknown role `User`"},
      {R"({"into":"m","messages":[{"role":"user","content":"x"},{"role":"user","content":1}]})",
       prefix + "message 1 needs `content` or `contentFrom`"},
      {R"({"messages":[]})", "component chatMessageBuilder: missing required param `into`"},
      {R"({"into":"m","systemFrom":1,"messages":5})",
       "component chatMessageBuilder: param `systemFrom` is invalid: expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(run("chatMessageBuilder", c.params), c.want) << c.params;
}

}  // namespace
}  // namespace brenvik::components
